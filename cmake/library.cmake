# The C library: libtorvis.so.1 (only the torvis_ functions exported), the
# self-contained static libtorvis.a, torvis.h and torvis.pc.
include(GNUInstallDirs)
# Debian keeps libraries in lib/<multiarch>, whatever the prefix.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TORVIS_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(TORVIS_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(TORVIS_ABI 1)

add_library(torvis_capi OBJECT src/api/torvis.cpp)
target_link_libraries(torvis_capi PUBLIC torvis_api)
set_target_properties(torvis_capi PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(torvis_shared SHARED $<TARGET_OBJECTS:torvis_capi>)
target_link_libraries(torvis_shared PRIVATE torvis_api)
set_target_properties(torvis_shared PROPERTIES OUTPUT_NAME torvis VERSION ${TORVIS_ABI}.0.0 SOVERSION ${TORVIS_ABI}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/api/torvis.map)
target_link_options(torvis_shared PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/api/torvis.map
  -Wl,--no-undefined -Wl,--as-needed)

# Every object the C functions need, so `-ltorvis` alone links statically.
add_library(torvis_static STATIC $<TARGET_OBJECTS:torvis_capi>)
target_sources(torvis_static PRIVATE $<TARGET_OBJECTS:torvis_api> $<TARGET_OBJECTS:torvis_lib>)
set_target_properties(torvis_static PROPERTIES OUTPUT_NAME torvis)

file(RELATIVE_PATH TORVIS_PC_TO_PREFIX /p/${TORVIS_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" TORVIS_PC_TO_PREFIX "${TORVIS_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/src/api/torvis.pc.in ${CMAKE_BINARY_DIR}/torvis.pc @ONLY)

install(TARGETS torvis_shared torvis_static
  LIBRARY DESTINATION ${TORVIS_LIBDIR} ARCHIVE DESTINATION ${TORVIS_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/torvis/torvis.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/torvis)
install(FILES ${CMAKE_BINARY_DIR}/torvis.pc DESTINATION ${TORVIS_LIBDIR}/pkgconfig)

if(TORVIS_TESTS)
  # A user's program against the installed library, and the installed Python
  # package (not under the sanitizers, whose runtime an interpreter lacks).
  add_test(NAME api.installed_library_builds_and_decodes_the_corpus
    COMMAND ${CMAKE_SOURCE_DIR}/tests/api/installed-library.sh ${CMAKE_BINARY_DIR})
  if(TORVIS_SANITIZE)
    set_tests_properties(api.installed_library_builds_and_decodes_the_corpus PROPERTIES
      ENVIRONMENT "TORVIS_TEST_CFLAGS=-fsanitize=address,undefined;TORVIS_TEST_PYTHON=0")
  endif()
endif()
