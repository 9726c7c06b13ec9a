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
