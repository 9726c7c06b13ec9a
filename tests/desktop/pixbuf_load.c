/* Loads each named picture through gdk-pixbuf twice, by path and as a stream
 * fed in small pieces, and compares both with the reference PNG named after
 * it: exit 0 when every pair agrees (same size, PSNR at least the floor), 1
 * otherwise; "-fail FILE" expects a GError and no crash instead.
 *   pixbuf_load FLOOR PICTURE REFERENCE.png [PICTURE REFERENCE.png ...] [-fail FILE ...] */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GdkPixbuf *by_stream(const char *path, GError **error) {
  gchar *bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(path, &bytes, &size, error)) return NULL;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  gboolean ok = TRUE;
  for (gsize at = 0; ok && at < size; at += 1000)
    ok = gdk_pixbuf_loader_write(loader, (const guchar *)bytes + at, size - at < 1000 ? size - at : 1000, error);
  if (ok) ok = gdk_pixbuf_loader_close(loader, error);
  else gdk_pixbuf_loader_close(loader, NULL);
  GdkPixbuf *pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  g_free(bytes);
  return pixbuf;
}

static double psnr(GdkPixbuf *a, GdkPixbuf *b) {
  const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
  const int na = gdk_pixbuf_get_n_channels(a), nb = gdk_pixbuf_get_n_channels(b);
  const guchar *pa = gdk_pixbuf_read_pixels(a), *pb = gdk_pixbuf_read_pixels(b);
  const int ra = gdk_pixbuf_get_rowstride(a), rb = gdk_pixbuf_get_rowstride(b);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = (double)pa[y * ra + x * na + c] - (double)pb[y * rb + x * nb + c];
        sum += d * d;
      }
  return sum == 0 ? 99 : 10 * log10(255.0 * 255.0 * 3.0 * w * h / sum);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const double floor = atof(argv[1]);
  int failures = 0, checked = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "-fail") == 0 && i + 1 < argc) {
      const char *path = argv[++i];
      GError *e1 = NULL, *e2 = NULL;
      GdkPixbuf *p1 = gdk_pixbuf_new_from_file(path, &e1), *p2 = by_stream(path, &e2);
      if (p1 || p2 || !e1 || !e2) {
        printf("%s: expected an error by path and by stream\n", path);
        ++failures;
      }
      if (p1) g_object_unref(p1);
      if (p2) g_object_unref(p2);
      g_clear_error(&e1);
      g_clear_error(&e2);
      ++checked;
      continue;
    }
    if (i + 1 >= argc) return 2;
    const char *path = argv[i], *reference = argv[++i];
    GError *error = NULL;
    GdkPixbuf *ref = gdk_pixbuf_new_from_file(reference, &error);
    if (!ref) {
      printf("%s: %s\n", reference, error->message);
      return 2;
    }
    GdkPixbuf *got[2] = {gdk_pixbuf_new_from_file(path, &error), NULL};
    if (!got[0]) {
      printf("%s by path: %s\n", path, error->message);
      g_clear_error(&error);
    }
    got[1] = by_stream(path, &error);
    if (!got[1]) {
      printf("%s by stream: %s\n", path, error ? error->message : "no picture");
      g_clear_error(&error);
    }
    for (int k = 0; k < 2; ++k) {
      if (!got[k]) {
        ++failures;
        continue;
      }
      if (gdk_pixbuf_get_width(got[k]) != gdk_pixbuf_get_width(ref) ||
          gdk_pixbuf_get_height(got[k]) != gdk_pixbuf_get_height(ref)) {
        printf("%s: %dx%d, reference %dx%d\n", path, gdk_pixbuf_get_width(got[k]), gdk_pixbuf_get_height(got[k]),
               gdk_pixbuf_get_width(ref), gdk_pixbuf_get_height(ref));
        ++failures;
      } else if (psnr(got[k], ref) < floor) {
        printf("%s %s: PSNR %.1f below %.1f\n", path, k ? "by stream" : "by path", psnr(got[k], ref), floor);
        ++failures;
      }
      g_object_unref(got[k]);
    }
    g_object_unref(ref);
    ++checked;
  }
  printf("%d pictures checked, %d failures\n", checked, failures);
  return failures ? 1 : 0;
}
