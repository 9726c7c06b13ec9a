# The desktop pieces: file types, the launcher and its icon, the thumbnailer
# command and its entry (and, where gdk-pixbuf's development files are found,
# the image loader module).
add_executable(torvis-thumbnail desktop/thumbnail.cpp)
target_link_libraries(torvis-thumbnail PRIVATE torvis_api)

# The icon, drawn at every size the hicolor theme asks for.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(TORVIS_ICON_SIZES 16 24 32 48 64 128 256)
set(TORVIS_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(TORVIS_ICON_FILES)
foreach(size ${TORVIS_ICON_SIZES})
  list(APPEND TORVIS_ICON_FILES ${TORVIS_ICON_DIR}/${size}x${size}/apps/torvis.png)
endforeach()
add_custom_command(OUTPUT ${TORVIS_ICON_FILES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/desktop/make-icon.py ${TORVIS_ICON_DIR} ${TORVIS_ICON_SIZES}
  DEPENDS ${CMAKE_SOURCE_DIR}/desktop/make-icon.py VERBATIM)
add_custom_target(torvis_icons ALL DEPENDS ${TORVIS_ICON_FILES})

include(GNUInstallDirs)
install(TARGETS torvis-thumbnail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES desktop/torvis.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES desktop/torvis.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES desktop/torvis.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
foreach(size ${TORVIS_ICON_SIZES})
  install(FILES ${TORVIS_ICON_DIR}/${size}x${size}/apps/torvis.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

if(TORVIS_TESTS)
  add_test(NAME desktop.file_types_known_by_content COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/file-types.sh)
endif()

# The gdk-pixbuf loader module, over the C library; registered by
# gdk-pixbuf's own trigger when the package puts it into the loaders folder.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(GDK_PIXBUF IMPORTED_TARGET gdk-pixbuf-2.0)
endif()
if(GDK_PIXBUF_FOUND AND TARGET torvis_shared)
  enable_language(C)
  pkg_get_variable(GDK_PIXBUF_BINARY_VERSION gdk-pixbuf-2.0 gdk_pixbuf_binary_version)
  add_library(pixbufloader-torvis MODULE desktop/pixbuf_loader.c)
  target_include_directories(pixbufloader-torvis PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(pixbufloader-torvis PRIVATE torvis_shared PkgConfig::GDK_PIXBUF)
  set(TORVIS_LOADER_DIR ${TORVIS_LIBDIR}/gdk-pixbuf-2.0/${GDK_PIXBUF_BINARY_VERSION}/loaders)
  # From the loaders folder back to the library's folder under the same prefix.
  file(RELATIVE_PATH TORVIS_LOADER_TO_LIB /p/${TORVIS_LOADER_DIR} /p/${TORVIS_LIBDIR})
  set_target_properties(pixbufloader-torvis PROPERTIES PREFIX lib INSTALL_RPATH "$ORIGIN/${TORVIS_LOADER_TO_LIB}")
  install(TARGETS pixbufloader-torvis LIBRARY DESTINATION ${TORVIS_LOADER_DIR})
  # The sanitizers' runtime cannot be loaded into GTK programs built without it.
  if(TORVIS_TESTS AND NOT TORVIS_SANITIZE)
    add_executable(pixbuf_load tests/desktop/pixbuf_load.c)
    target_link_libraries(pixbuf_load PRIVATE PkgConfig::GDK_PIXBUF m)
    add_test(NAME desktop.pixbuf_loader_in_gtk_programs
      COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/pixbuf-loader.sh ${CMAKE_BINARY_DIR})
    add_test(NAME desktop.package_alone_gives_types_loader_and_viewer
      COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/package-desktop.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(desktop.pixbuf_loader_in_gtk_programs desktop.package_alone_gives_types_loader_and_viewer
      PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
    add_dependencies(torvis_tests pixbufloader-torvis pixbuf_load)
  endif()
endif()
