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
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
