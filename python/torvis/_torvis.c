/* The binding over the C library: decode and identify, from a path or from
 * bytes, with the interpreter's lock released while the library works. A
 * decoded picture becomes a numpy array over the library's own pixels (no
 * copy), released with the array. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <torvis/torvis.h>

static PyObject *TorvisError;

/* torvis.Error("reason (status)") with .status and .reason set. */
static PyObject *RaiseStatus(int status, const char *reason) {
  if (!reason || !*reason) reason = torvis_status_text(status);
  PyObject *error = PyObject_CallFunction(TorvisError, "N", PyUnicode_FromFormat("%s (%d)", reason, status));
  if (!error) return NULL;
  PyObject *code = PyLong_FromLong(status), *words = PyUnicode_DecodeFSDefault(reason);
  if (code && words && PyObject_SetAttrString(error, "status", code) == 0 &&
      PyObject_SetAttrString(error, "reason", words) == 0)
    PyErr_SetObject(TorvisError, error);
  Py_XDECREF(code);
  Py_XDECREF(words);
  Py_DECREF(error);
  return NULL;
}

/* The source of a call: a path (str, bytes path or os.PathLike) or a
 * bytes-like object holding the file. */
typedef struct {
  PyObject *path; /* a bytes object from os.fsencode, or NULL */
  Py_buffer data;
  int haveData;
} Source;

static int OpenSource(PyObject *arg, Source *s) {
  s->path = NULL;
  s->haveData = 0;
  if (PyUnicode_Check(arg) || PyObject_HasAttrString(arg, "__fspath__")) {
    if (!PyUnicode_FSConverter(arg, &s->path)) return 0;
    return 1;
  }
  if (PyObject_GetBuffer(arg, &s->data, PyBUF_SIMPLE) == 0) {
    s->haveData = 1;
    return 1;
  }
  PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "expected a path or bytes, not %.100s", Py_TYPE(arg)->tp_name);
  return 0;
}

static void CloseSource(Source *s) {
  Py_XDECREF(s->path);
  if (s->haveData) PyBuffer_Release(&s->data);
}

static PyObject *ArrayOver(torvis_picture *picture);

static void FreeCapsule(PyObject *capsule) {
  torvis_picture *picture = (torvis_picture *)PyCapsule_GetPointer(capsule, "torvis.picture");
  torvis_picture_free(picture);
  PyMem_RawFree(picture);
}

static PyObject *Decode(PyObject *self, PyObject *args, PyObject *kwargs) {
  static char *kNames[] = {"source", "partial", NULL};
  PyObject *arg;
  int partial = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p", kNames, &arg, &partial)) return NULL;
  const unsigned flags = partial ? TORVIS_ALLOW_PARTIAL : 0;
  Source s;
  if (!OpenSource(arg, &s)) return NULL;
  torvis_picture *picture = (torvis_picture *)PyMem_RawMalloc(sizeof *picture);
  if (!picture) {
    CloseSource(&s);
    return PyErr_NoMemory();
  }
  int status;
  const char *reason;
  Py_BEGIN_ALLOW_THREADS
  if (s.path)
    status = torvis_decode_file_flags(PyBytes_AS_STRING(s.path), flags, picture);
  else
    status = torvis_decode_memory_flags(s.data.buf, (size_t)s.data.len, flags, picture);
  reason = torvis_last_reason(); /* this thread's, read before the lock is back */
  Py_END_ALLOW_THREADS
  CloseSource(&s);
  if (status != TORVIS_OK) {
    PyMem_RawFree(picture);
    return RaiseStatus(status, reason);
  }
  return ArrayOver(picture);
}

/* The array over a picture the library handed out, which it keeps alive. */
static PyObject *ArrayOver(torvis_picture *picture) {
  PyObject *capsule = PyCapsule_New(picture, "torvis.picture", FreeCapsule);
  if (!capsule) {
    torvis_picture_free(picture);
    PyMem_RawFree(picture);
    return NULL;
  }
  npy_intp dims[3] = {(npy_intp)picture->height, (npy_intp)picture->width, 3};
  PyObject *array = PyArray_SimpleNewFromData(3, dims, NPY_UINT8, picture->pixels);
  if (!array) {
    Py_DECREF(capsule);
    return NULL;
  }
  if (PyArray_SetBaseObject((PyArrayObject *)array, capsule) < 0) {
    Py_DECREF(array);
    return NULL;
  }
  return array;
}

static PyObject *RenderScreen(PyObject *self, PyObject *args) {
  Py_buffer data;
  const char *machine, *options, *environment;
  if (!PyArg_ParseTuple(args, "y*sss", &data, &machine, &options, &environment)) return NULL;
  torvis_picture *picture = (torvis_picture *)PyMem_RawMalloc(sizeof *picture);
  if (!picture) {
    PyBuffer_Release(&data);
    return PyErr_NoMemory();
  }
  int status;
  const char *reason;
  Py_BEGIN_ALLOW_THREADS
  status = torvis_render_screen(data.buf, (size_t)data.len, machine, options, environment, picture);
  reason = torvis_last_reason();
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&data);
  if (status != TORVIS_OK) {
    PyMem_RawFree(picture);
    return RaiseStatus(status, reason);
  }
  return ArrayOver(picture);
}

/* (format, format_name, width, height, bits_per_pixel) */
static PyObject *Identify(PyObject *self, PyObject *arg) {
  Source s;
  if (!OpenSource(arg, &s)) return NULL;
  torvis_info info;
  int status;
  const char *reason;
  Py_BEGIN_ALLOW_THREADS
  if (s.path)
    status = torvis_identify_file(PyBytes_AS_STRING(s.path), &info);
  else
    status = torvis_identify_memory(s.data.buf, (size_t)s.data.len, &info);
  reason = torvis_last_reason();
  Py_END_ALLOW_THREADS
  CloseSource(&s);
  if (status != TORVIS_OK) return RaiseStatus(status, reason);
  return Py_BuildValue("(isIIi)", info.format, info.format_name, (unsigned)info.width, (unsigned)info.height,
                       info.bits_per_pixel);
}

static PyObject *StatusText(PyObject *self, PyObject *arg) {
  long status = PyLong_AsLong(arg);
  if (status == -1 && PyErr_Occurred()) return NULL;
  return PyUnicode_FromString(torvis_status_text((int)status));
}

static PyObject *SetDecodeThreads(PyObject *self, PyObject *arg) {
  long threads = PyLong_AsLong(arg);
  if (threads == -1 && PyErr_Occurred()) return NULL;
  if (threads < 1) threads = 1;
  if (threads > 64) threads = 64;
  return PyLong_FromLong(torvis_set_decode_threads((int)threads));
}

static PyMethodDef kMethods[] = {
    {"decode", (PyCFunction)(void (*)(void))Decode, METH_VARARGS | METH_KEYWORDS,
     "decode(path_or_bytes, partial=False) -> numpy.ndarray (height, width, 3), uint8"},
    {"identify", Identify, METH_O, "identify(path_or_bytes) -> (format, format_name, width, height, bits_per_pixel)"},
    {"render_screen", RenderScreen, METH_VARARGS,
     "render_screen(data, machine, options, environment) -> numpy.ndarray, the screen the viewer shows"},
    {"status_text", StatusText, METH_O, "status_text(status) -> the reason for a status code in words"},
    {"set_decode_threads", SetDecodeThreads, METH_O, "set_decode_threads(n) -> host threads each decode uses"},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "torvis._torvis", NULL, -1, kMethods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__torvis(void) {
  import_array();
  PyObject *m = PyModule_Create(&kModule);
  if (!m) return NULL;
  TorvisError = PyErr_NewExceptionWithDoc("torvis.Error",
                                          "A file that is refused, damaged or cannot be read: .status is the "
                                          "status code (negative), .reason the reason in words.",
                                          NULL, NULL);
  if (!TorvisError || PyModule_AddObjectRef(m, "Error", TorvisError) < 0 ||
      PyModule_AddStringConstant(m, "version", torvis_version()) < 0) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
