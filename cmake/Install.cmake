# What `cmake --install` puts in place and what `cpack -G DEB` packs: the
# program and its manual page, nothing of the tests.
include(GNUInstallDirs)

# `make install` and cpack take what the build made, as `cmake --install`
# does, and never build themselves: a package made beside a running test
# suite must not relink the binaries under test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS zarn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Installed compressed, as Debian policy wants manual pages; -n keeps the
# archive free of a time stamp, so rebuilding gives the same bytes.
set(ZARN_MANPAGE ${CMAKE_SOURCE_DIR}/zarn.1)
set(ZARN_MANPAGE_GZ ${CMAKE_BINARY_DIR}/zarn.1.gz)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${ZARN_MANPAGE_GZ}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${ZARN_MANPAGE} > ${ZARN_MANPAGE_GZ}
  DEPENDS ${ZARN_MANPAGE}
  VERBATIM)
add_custom_target(zarn_manpage ALL DEPENDS ${ZARN_MANPAGE_GZ})
install(FILES ${ZARN_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(ZARN_PACKAGE_CONTACT "zarn maintainers <zarn@example.org>"
  CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZARN_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fetch one web page per run, driven by a job file")
set(CPACK_PACKAGE_DESCRIPTION
  "zarn reads a job file whose first line is a URL and whose second line is an
output path, sends one HTTP/1.0 GET for the URL, stores the body of the reply
in the output file and deletes the job file as its sign of success. Its exit
code tells the caller what happened. It is made to be started from scripts
and spoolers, thousands of times: small, quick to start, fixed in memory.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libstdc++ and nettle are linked in; what is left (libc) is looked up by
# dpkg-shlibdeps when it is at hand (package dpkg-dev).
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()
include(CPack)
