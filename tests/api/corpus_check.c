/* A program of a library user's, built against the installed torvis.pc:
 * walks the corpus manifests, identifies every file, decodes those with a
 * reference and compares (exact rows pixel for pixel, JPEG-family rows to
 * 40 dB). Prints what differs; exit 1 when anything does.
 *   corpus_check CORPUS_DIR */
#include <math.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <torvis/torvis.h>

/* The reference as 8-bit RGB, top row first, alpha (a tRNS chunk) dropped;
 * NULL when unreadable. */
static uint8_t *ReadPng(const char *path, uint32_t *w, uint32_t *h) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return NULL;
  image.format = PNG_FORMAT_RGBA;
  uint8_t *rgb = malloc(PNG_IMAGE_SIZE(image));
  if (!rgb || !png_image_finish_read(&image, NULL, rgb, 0, NULL)) {
    free(rgb);
    png_image_free(&image);
    return NULL;
  }
  for (size_t i = 0, n = (size_t)image.width * image.height; i < n; ++i) memmove(rgb + 3 * i, rgb + 4 * i, 3);
  *w = image.width;
  *h = image.height;
  return rgb;
}

static int failures;

static void Fail(const char *file, const char *what) {
  printf("%s: %s\n", file, what);
  ++failures;
}

static void CheckRow(const char *corpus, char **f) {
  /* file format width height bpp reference compare source note */
  const char *file = f[0], *reference = f[5], *compare = f[6];
  const int format = atoi(f[1]);
  char path[4096], ref[4096];
  snprintf(path, sizeof path, "%s/%s", corpus, file);
  torvis_info info;
  const int code = torvis_identify_file(path, &info);
  if (format > 0 ? code != 0 || info.format != format : code != format) Fail(file, "identified otherwise");
  if (strcmp(reference, "-") == 0 || (strcmp(compare, "exact") && strcmp(compare, "psnr"))) return;
  torvis_picture p;
  if (torvis_decode_file(path, &p) != 0) {
    Fail(file, torvis_last_reason());
    return;
  }
  snprintf(ref, sizeof ref, "%s/%s", corpus, reference);
  uint32_t w = 0, h = 0;
  uint8_t *want = ReadPng(ref, &w, &h);
  if (!want) {
    Fail(file, "reference unreadable");
  } else if (w != p.width || h != p.height) {
    Fail(file, "size differs");
  } else {
    const size_t n = (size_t)w * h * 3;
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (double)(p.pixels[i] - want[i]) * (p.pixels[i] - want[i]);
    if (strcmp(compare, "exact") == 0 ? se != 0 : se > 0 && 10 * log10(255.0 * 255.0 * n / se) < 40)
      Fail(file, "pixels differ");
  }
  free(want);
  torvis_picture_free(&p);
}

static int Walk(const char *corpus, const char *manifest) {
  char path[4096], line[8192];
  snprintf(path, sizeof path, "%s/%s", corpus, manifest);
  FILE *m = fopen(path, "r");
  if (!m) return -1;
  int rows = 0;
  if (!fgets(line, sizeof line, m)) line[0] = 0; /* the header */
  while (fgets(line, sizeof line, m)) {
    line[strcspn(line, "\r\n")] = 0;
    char *fields[9] = {0};
    char *at = line;
    for (int i = 0; i < 9 && at; ++i) {
      fields[i] = at;
      at = strchr(at, '\t');
      if (at) *at++ = 0;
    }
    if (!fields[6]) continue;
    CheckRow(corpus, fields);
    ++rows;
  }
  fclose(m);
  return rows;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: corpus_check CORPUS_DIR\n");
    return 2;
  }
  const int a = Walk(argv[1], "MANIFEST.tsv"), b = Walk(argv[1], "MANIFEST.vorn_jtif.tsv");
  if (a < 100 || b < 20) {
    printf("manifests unreadable or short: %d and %d rows\n", a, b);
    return 1;
  }
  printf("%d rows, %d differ (torvis %s)\n", a + b, failures, torvis_version());
  return failures ? 1 : 0;
}
