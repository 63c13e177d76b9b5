# The Debian package of the Linux program: /usr/bin/vrisk, with its
# dependencies read from the shared libraries it links (dpkg-shlibdeps).

# KWin gives fake input only to a program whose installed .desktop file
# names its absolute path in Exec: the path is the installed program's,
# known when installing (the package's prefix, /usr, or another one).
install(CODE "
  set(VRISK_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/bin/vrisk\")
  configure_file(\"${PROJECT_SOURCE_DIR}/host/kde/vrisk.desktop.in\" \"${PROJECT_BINARY_DIR}/vrisk.desktop\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/vrisk.desktop DESTINATION share/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vrisk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "vrisk developers")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vrisk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "types keystrokes into other programs' windows, found by title")
# The synopsis is the summary above; the description's lines follow it.
# Written to CPackConfig.cmake as they are: the description has quotes.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vrisk finds a top-level window by its title, or by text in its title, brings
it to the front and sends it keystrokes written in a compact key language,
pausing after every key event. Work comes from the command line
(\"vrisk go ...\") or from its own window.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)

# The manual pages, with the version filled in and compressed as Debian keeps them.
set(VERSION ${PROJECT_VERSION})
foreach(page vrisk vrisk-keys)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/man/${page}.1
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 VERBATIM)
  list(APPEND VRISK_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(vrisk-man-pages ALL DEPENDS ${VRISK_MAN_PAGES})
install(FILES ${VRISK_MAN_PAGES} DESTINATION share/man/man1)
# The licence, where Debian keeps a package's copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/vrisk RENAME copyright)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
