/* TORVIS as a library: identify and decode VORN, JFIF, JTIF, TGA, TIFF, PCX,
 * GIF and BMP files into 8-bit RGB, exactly as torvis-topng does (the same
 * readers and decoder, on an emulated PC of its own for every call).
 *
 * Every function returning int returns TORVIS_OK (0) or a negative status
 * code, the one torvis-info and torvis-topng report for the file. Nothing is
 * printed, nothing exits, no signal handler is installed and no environment
 * variable is read for settings or changed (a very large picture's rows may
 * pass through a swap file in a private directory under TMPDIR, removed
 * before the call returns). Every function may be called from many threads
 * at once.
 *
 *   cc prog.c $(pkg-config --cflags --libs torvis)
 */
#ifndef TORVIS_TORVIS_H
#define TORVIS_TORVIS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TORVIS_VERSION_MAJOR 4
#define TORVIS_VERSION_MINOR 0

/* A decoded picture. Filled by the decode calls; release it with
 * torvis_picture_free (never with free()). */
typedef struct torvis_picture {
  uint32_t width, height;
  uint8_t *pixels; /* width * height * 3 bytes: R, G, B; the top row first */
} torvis_picture;

/* What identification found, from the file's contents alone. */
typedef struct torvis_info {
  int format;              /* the format number that torvis-info prints, 0 when unknown */
  const char *format_name; /* "VORN", "JFIF", ... as torvis-info's eighth column ("" when unknown) */
  uint32_t width, height;  /* 0 where the file does not say (a progressive JFIF) */
  int bits_per_pixel;
} torvis_info;

/* Format numbers. */
enum {
  TORVIS_FORMAT_PCX = 1,
  TORVIS_FORMAT_GIF = 2,
  TORVIS_FORMAT_TIFF = 3,
  TORVIS_FORMAT_TGA = 4,
  TORVIS_FORMAT_VORN = 5,
  TORVIS_FORMAT_BMP = 6,
  TORVIS_FORMAT_JFIF = 10,
  TORVIS_FORMAT_JTIF = 11
};

/* Status codes: the viewer's own, with the same values (torvis_status_text
 * has words for each). The most common ones: */
enum {
  TORVIS_OK = 0,
  TORVIS_NO_MEMORY = -1,        /* not enough memory for the picture */
  TORVIS_REJECTED = -2,         /* a bad argument (a NULL pointer) */
  TORVIS_SHORT_READ = -7,       /* the data ends early; an empty file */
  TORVIS_NO_FILE_NAME = -8,     /* NULL or empty path */
  TORVIS_BAD_FORMAT = -9,       /* not one of the eight formats, or damaged */
  TORVIS_CANNOT_OPEN = -10,     /* missing, unreadable, or not a regular file */
  TORVIS_TGA_TYPE = -12,        /* a TGA image type that is not read */
  TORVIS_TIFF_COMPRESSION = -15,/* a TIFF compression that is not read */
  TORVIS_DATA_ENDED = -62,      /* the compressed data ended */
  TORVIS_UNSUPPORTED_PROCESS = -63 /* arithmetic, 12-bit, lossless or hierarchical JPEG */
  /* -31 to -62: the JPEG-family decoder's codes (damaged tables, sampling) */
};

/* Identifies the file at `path` (a host path) and fills `info`. On failure
 * `info` is zeroed (format_name ""). */
int torvis_identify_file(const char *path, torvis_info *info);

/* The same for a file's bytes held in memory (`size` bytes at `data`). */
int torvis_identify_memory(const void *data, size_t size, torvis_info *info);

/* Decodes the file at `path` into `picture` (before any colour reduction).
 * On failure `picture` is zeroed and nothing is held. A file whose data ends
 * before its picture does is refused: TORVIS_DATA_ENDED for VORN, JFIF and
 * JTIF, TORVIS_SHORT_READ for the others, with torvis_last_reason saying how
 * far it came ("truncated: 212 of 480 rows"). */
int torvis_decode_file(const char *path, torvis_picture *picture);

/* The same for a file's bytes held in memory; the bytes are not copied or
 * written anywhere, only read, and only during the call. */
int torvis_decode_memory(const void *data, size_t size, torvis_picture *picture);

/* Flags for the two calls below. */
#define TORVIS_ALLOW_PARTIAL 1u /* a file that ends early gives what arrived (the
                                   rest as the viewer fills it) and TORVIS_OK;
                                   torvis_last_reason says how far it came */

/* torvis_decode_file and torvis_decode_memory with `flags`. */
int torvis_decode_file_flags(const char *path, unsigned flags, torvis_picture *picture);
int torvis_decode_memory_flags(const void *data, size_t size, unsigned flags, torvis_picture *picture);

/* The picture as the viewer itself shows it: the file's bytes viewed by
 * torvis on the PC `machine` describes, in the form of torvis's
 * TORVIS_MACHINE ("card=vga", "card=et4000,hicolor=no", "targa=32"; NULL or
 * "" for the default PC), with the viewer's `options` after the file name,
 * separated by spaces (NULL for none; "/TA" for the TARGA board, "/V640"
 * for a mode, "/X20 /Y20" to move it) and the viewer's `environment` as
 * lines of NAME=value (NULL for none; "TARGASET=T32\nTARGA=37" sets up the
 * board as torvis's TARGA and TARGASET do). `screen` receives what the card
 * scans out when the viewer's wait begins (for /TA the board's frame), as
 * torvis's png: capture saves it. A file the viewer cannot show gives the
 * code it prints ("ERROR -9 VIEWING IMAGE FILE"); malformed settings, or
 * options the viewer rejects, TORVIS_REJECTED. */
int torvis_render_screen(const void *data, size_t size, const char *machine, const char *options,
                         const char *environment, torvis_picture *screen);

/* Releases the pixels of a decoded picture or a screen and zeroes it;
 * harmless on a zeroed picture or NULL. */
void torvis_picture_free(torvis_picture *picture);

/* The reason for a status code in words ("damaged: the data ends early");
 * "done" for TORVIS_OK, "unknown status" for a code that is none of these.
 * Never NULL; the text is static. */
const char *torvis_status_text(int status);

/* The reason the last failed call on this thread failed, in the words
 * torvis-topng prints for that file (more exact than torvis_status_text,
 * "TIFF compression 7 is not read"); "" after a call that succeeded, but for
 * a partial picture taken with TORVIS_ALLOW_PARTIAL ("truncated: ..."). Valid
 * until the thread's next call into the library. */
const char *torvis_last_reason(void);

/* Host threads each decode of a JPEG-family file uses (the calling thread
 * included), for the whole process; 1 to 64, clamped. The default is what
 * torvis-topng uses for one picture: four, or fewer on a smaller host. A
 * program that decodes many pictures at once on threads of its own does best
 * with 1. Returns the count now set. */
int torvis_set_decode_threads(int threads);

/* The library's version, "4.0". */
const char *torvis_version(void);

#ifdef __cplusplus
}
#endif

#endif
