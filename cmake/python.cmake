# The Python package: torvis/ with its extension over libtorvis, for Debian's
# /usr/bin/python3 (its headers and numpy), installed into dist-packages
# under the prefix. Skipped when that Python or numpy is missing.
set(TORVIS_PYTHON_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the package is built for")
set(Python3_EXECUTABLE ${TORVIS_PYTHON_EXECUTABLE})
find_package(Python3 COMPONENTS Interpreter Development.Module NumPy)
if(NOT Python3_FOUND OR NOT Python3_NumPy_FOUND)
  message(STATUS "No Python 3 headers and numpy for ${TORVIS_PYTHON_EXECUTABLE}: the Python package is not built")
  return()
endif()
enable_language(C)
set(TORVIS_PYTHON_DIR lib/python3/dist-packages CACHE STRING "Where the Python package goes, below the prefix")

# The package in the build tree: build/python/torvis, importable with
# PYTHONPATH=build/python.
set(TORVIS_PY_OUT ${CMAKE_BINARY_DIR}/python/torvis)
file(GLOB TORVIS_PY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/torvis/*.py)
foreach(py ${TORVIS_PY_SOURCES})
  get_filename_component(name ${py} NAME)
  configure_file(${py} ${TORVIS_PY_OUT}/${name} COPYONLY)
endforeach()

Python3_add_library(torvis_python MODULE WITH_SOABI ${CMAKE_SOURCE_DIR}/python/torvis/_torvis.c)
target_link_libraries(torvis_python PRIVATE torvis_shared Python3::NumPy)
target_include_directories(torvis_python PRIVATE ${CMAKE_SOURCE_DIR}/include)
# From dist-packages/torvis/ to the library's directory under the same prefix.
file(RELATIVE_PATH TORVIS_PY_TO_LIB /p/${TORVIS_PYTHON_DIR}/torvis /p/${TORVIS_LIBDIR})
set_target_properties(torvis_python PROPERTIES OUTPUT_NAME _torvis LIBRARY_OUTPUT_DIRECTORY ${TORVIS_PY_OUT}
  INSTALL_RPATH "$ORIGIN/${TORVIS_PY_TO_LIB}")

# The .deb ships the package; numpy is what it needs to import, Pillow and
# Dask what its plugin and the example use.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.99), python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pil, python3-dask, python3-distributed")

install(FILES ${TORVIS_PY_SOURCES} DESTINATION ${TORVIS_PYTHON_DIR}/torvis)
install(TARGETS torvis_python LIBRARY DESTINATION ${TORVIS_PYTHON_DIR}/torvis)

if(TORVIS_TESTS AND NOT TORVIS_SANITIZE)
  # The sanitizer runtime cannot be loaded into an interpreter built without
  # it; the C tests cover the library there.
  add_test(NAME python.pytest
    COMMAND ${TORVIS_PYTHON_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/python/tests)
  set_tests_properties(python.pytest PROPERTIES TIMEOUT 600
    ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;TORVIS_SOURCE_DIR=${CMAKE_SOURCE_DIR};TORVIS_TOPNG=$<TARGET_FILE:torvis-topng>")
endif()
