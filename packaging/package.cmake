# The Debian package, made by CPack's DEB generator from the install rules of
# this build: `cpack -G DEB` in the build folder (scripts/package). Its version
# is the project's; its dependencies are those dpkg-shlibdeps finds for the
# shared libraries the program links.

set(WRENMOOR_MAINTAINER "The wrenmoor-stage developers <wrenmoor-stage@users.noreply.github.com>")

# What a Debian package must carry beside the program: its copyright file and a
# changelog, both under /usr/share/doc/wrenmoor-stage. Only the package installs
# them (component "debian"); a plain `cmake --install` installs LICENSE instead.
string(TIMESTAMP WRENMOOR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
file(ARCHIVE_CREATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz PATHS ${CMAKE_BINARY_DIR}/packaging/changelog
     FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wrenmoor-stage)
set(CPACK_PACKAGE_CONTACT "${WRENMOOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stage one monitor of an X display for a parent application")
# Lines of at most 80 characters, as Debian's descriptions have them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "A parent application starts wrenmoor-stage to stage one monitor: a"
       "click-through panel on top of everything mirrors that monitor live, leaving"
       "itself and chosen windows out, shrinks the mirror into a rectangle while the"
       "rest dims, draws a pointer, writes PNG snapshots and leaves with a short"
       "animation. The parent drives it with JSON lines on stdin and reads JSON-line"
       "events on stdout.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Everything a plain install puts in place but the licence, and the Debian files.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
