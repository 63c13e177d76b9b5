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
set(VRISK_MAINTAINER "vrisk developers <developers@vrisk.invalid>")
set(CPACK_PACKAGE_CONTACT "${VRISK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VRISK_MAINTAINER}")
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
# The changelog, in Debian's form, made from CHANGELOG.md, whose newest
# version must be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md VRISK_NEWEST REGEX "^## [0-9]" LIMIT_COUNT 1)
if(NOT VRISK_NEWEST MATCHES "^## ${PROJECT_VERSION} ")
  message(FATAL_ERROR "CHANGELOG.md's newest version is not ${PROJECT_VERSION}: '${VRISK_NEWEST}'")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
                   COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.py
                           ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${VRISK_MAINTAINER} ${CMAKE_BINARY_DIR}/changelog
                   COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/changelog
                   DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.py VERBATIM)
add_custom_target(vrisk-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION share/doc/vrisk)
# The README and the pages it links to, which the manual pages point to.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vrisk)
file(GLOB VRISK_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${VRISK_DOCS} DESTINATION share/doc/vrisk/docs)
# cpack adds an ldconfig call for any library under /usr/lib; the module is private.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-without-ldconfig.cmake)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
