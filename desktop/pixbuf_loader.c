/* The gdk-pixbuf loader for VORN and JTIF pictures: every GTK program that
 * opens pictures through gdk-pixbuf (image viewers, file choosers' previews,
 * gdk-pixbuf-thumbnailer) reads them through the TORVIS library, by path and
 * from a stream. The picture arrives whole: the library decodes it on an
 * emulated PC of its own, so bytes are gathered until the stream ends. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <stdio.h>
#include <stdlib.h>
#include <torvis/torvis.h>

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray *data;
} LoadContext;

static void free_picture(guchar *pixels, gpointer data) {
  torvis_picture *picture = data;
  (void)pixels;
  torvis_picture_free(picture);
  g_free(picture);
}

/* The decoded picture as a pixbuf that owns its pixels, or NULL with `error`. */
static GdkPixbuf *pixbuf_from_bytes(const guint8 *bytes, gsize size, GError **error) {
  torvis_picture *picture = g_new0(torvis_picture, 1);
  const int status = torvis_decode_memory(bytes, size, picture);
  if (status != 0) {
    /* -9: not a picture TORVIS reads; -1: no memory for it; else damaged or refused. */
    const GdkPixbufError code = status == -9   ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                                : status == -1 ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                               : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    g_set_error(error, GDK_PIXBUF_ERROR, code, "TORVIS could not read the picture: %s (%d)",
                torvis_status_text(status), status);
    g_free(picture);
    return NULL;
  }
  if (picture->width == 0 || picture->height == 0 || picture->width > G_MAXINT / 3 ||
      picture->height > G_MAXINT) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "TORVIS read a picture of no size");
    free_picture(NULL, picture);
    return NULL;
  }
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(picture->pixels, GDK_COLORSPACE_RGB, FALSE, 8, (int)picture->width,
                                               (int)picture->height, (int)picture->width * 3, free_picture, picture);
  if (!pixbuf) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for the picture");
    free_picture(NULL, picture);
  }
  return pixbuf;
}

static GdkPixbuf *load(FILE *f, GError **error) {
  GByteArray *data = g_byte_array_new();
  guint8 chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) g_byte_array_append(data, chunk, (guint)n);
  GdkPixbuf *pixbuf = NULL;
  if (ferror(f))
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the picture's file could not be read");
  else
    pixbuf = pixbuf_from_bytes(data->data, data->len, error);
  g_byte_array_unref(data);
  return pixbuf;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
  (void)error;
  LoadContext *context = g_new0(LoadContext, 1);
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->data = g_byte_array_new();
  return context;
}

static gboolean load_increment(gpointer data, const guchar *buffer, guint size, GError **error) {
  (void)error;
  LoadContext *context = data;
  g_byte_array_append(context->data, buffer, size);
  return TRUE;
}

static gboolean stop_load(gpointer data, GError **error) {
  LoadContext *context = data;
  GdkPixbuf *pixbuf = pixbuf_from_bytes(context->data->data, context->data->len, error);
  gboolean ok = pixbuf != NULL;
  if (pixbuf) {
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    if (context->size_func) context->size_func(&width, &height, context->user_data);
    /* A size of 0 asks only for the picture's size: nothing is delivered. */
    if (width != 0 && height != 0) {
      if (context->prepared_func) context->prepared_func(pixbuf, NULL, context->user_data);
      if (context->updated_func)
        context->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                              context->user_data);
    }
    g_object_unref(pixbuf);
  }
  g_byte_array_unref(context->data);
  g_free(context);
  return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
  /* VORN opens with its name. JTIF is a TIFF known by its Compression entry,
   * which no prefix pattern can find: it is matched by its MIME type, which
   * the desktop's type database gives it by content. */
  static GdkPixbufModulePattern signature[] = {{"VORN", NULL, 100}, {NULL, NULL, 0}};
  static gchar *mime_types[] = {"image/x-vorn", "image/x-jtif", NULL};
  static gchar *extensions[] = {"vrn", NULL};
  info->name = "torvis";
  info->signature = signature;
  info->description = "VORN and JTIF pictures (TORVIS)";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "MIT";
}
