# What a user gets from `cmake --install` and from the .deb: the three commands,
# their manual pages and the documents. Tests, benchmarks and fuzz targets stay
# in the build tree.
include(GNUInstallDirs)

install(TARGETS torvis torvis-info torvis-topng RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are kept as roff and installed compressed, as Debian does
# (-n keeps the gzip header free of times, so the package is reproducible).
set(TORVIS_MAN_PAGES torvis torvis-info torvis-topng)
set(TORVIS_MAN_OUTPUTS)
foreach(page ${TORVIS_MAN_PAGES})
  set(src ${CMAKE_SOURCE_DIR}/docs/man/${page}.1)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${src} > ${out}
    DEPENDS ${src} VERBATIM)
  list(APPEND TORVIS_MAN_OUTPUTS ${out})
endforeach()
add_custom_target(torvis_man ALL DEPENDS ${TORVIS_MAN_OUTPUTS})
install(FILES ${TORVIS_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TORVIS_DOCS ${CMAKE_SOURCE_DIR}/README.md)
foreach(licence LICENSE LICENCE COPYING)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${licence})
    list(APPEND TORVIS_DOCS ${CMAKE_SOURCE_DIR}/${licence})
  endif()
endforeach()
install(FILES ${TORVIS_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian's machine-readable copyright file, in the package and in any install.
install(FILES ${CMAKE_SOURCE_DIR}/docs/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TORVIS_TESTS)
  add_test(NAME install.man_pages_lint_clean
    COMMAND ${CMAKE_SOURCE_DIR}/tests/install/lint-man.sh ${CMAKE_SOURCE_DIR}/docs/man ${PROJECT_VERSION})
  add_test(NAME install.destdir_holds_exactly_the_release
    COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check-install.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install.build_script_turns_the_tests_on
    COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check-build-script.sh)
  # Installs from one build tree share its install manifest: one at a time.
  foreach(t install.destdir_holds_exactly_the_release api.installed_library_builds_and_decodes_the_corpus
            desktop.package_alone_gives_types_loader_and_viewer)
    if(TEST ${t})
      set_tests_properties(${t} PROPERTIES RESOURCE_LOCK build_tree_install)
    endif()
  endforeach()
endif()

# cpack -G DEB: torvis_<version>_<arch>.deb. The shared libraries come from
# dpkg-shlibdeps; the console font is read at run time, so it is named here.
set(CPACK_PACKAGE_NAME torvis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS image viewer running on an emulated PC")
set(CPACK_PACKAGE_DESCRIPTION
  "TORVIS recognises eight image formats (VORN, JFIF, JTIF, TGA, TIFF, PCX, GIF, BMP)
and shows them on one of seventeen emulated VGA and Super VGA chipsets or on an
emulated TARGA frame-buffer board. torvis-info identifies files; torvis-topng
converts them to PNG. The library libtorvis (C, with torvis.h and torvis.pc)
and the Python package torvis (numpy arrays, a Pillow plugin for VORN and
JTIF) decode them inside other programs.")
set(CPACK_PACKAGE_CONTACT "TORVIS maintainers")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "console-setup-linux")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The desktop's type database compiles torvis.xml (its trigger runs when the
# package is installed); gdk-pixbuf's own trigger registers the loader.
if(CPACK_DEBIAN_PACKAGE_RECOMMENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", shared-mime-info")
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info")
endif()
include(CPack)
