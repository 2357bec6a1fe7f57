# What `cmake --install` puts in place and what `cpack -G DEB` packs: the
# programs, their manual pages, the systemd units of zarn-spool and the Slurm
# example, nothing of the tests.
include(GNUInstallDirs)

# `make install` and cpack take what the build made, as `cmake --install`
# does, and never build themselves: a package made beside a running test
# suite must not relink the binaries under test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS zarn zarn-spool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Installed compressed, as Debian policy wants manual pages; -n keeps the
# archive free of a time stamp, so rebuilding gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(page ${CMAKE_SOURCE_DIR}/zarn.1 ${CMAKE_SOURCE_DIR}/spool/zarn-spool.1)
  get_filename_component(page_name ${page} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${page_name}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${page} > ${CMAKE_BINARY_DIR}/${page_name}.gz
    DEPENDS ${page}
    VERBATIM)
  list(APPEND ZARN_MANPAGES_GZ ${CMAKE_BINARY_DIR}/${page_name}.gz)
endforeach()
add_custom_target(zarn_manpage ALL DEPENDS ${ZARN_MANPAGES_GZ})
install(FILES ${ZARN_MANPAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The systemd units go below the prefix, where systemd looks for them when
# the prefix is /usr or /usr/local. The service names zarn-spool by its
# installed path, which is known only when installing (--prefix, cpack).
set(ZARN_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "Folder of the systemd units, relative to the install prefix")
set(ZARN_UNITS ${CMAKE_SOURCE_DIR}/spool/systemd)
install(CODE "
  set(ZARN_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${ZARN_UNITS}/zarn-spool@.service.in\"
    \"${CMAKE_BINARY_DIR}/systemd/zarn-spool@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ZARN_SYSTEMD_UNIT_DIR}\" TYPE FILE
    FILES \"${CMAKE_BINARY_DIR}/systemd/zarn-spool@.service\")
")
install(FILES ${ZARN_UNITS}/zarn-spool@.path ${ZARN_UNITS}/zarn-spool@.timer
  DESTINATION ${ZARN_SYSTEMD_UNIT_DIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/spool/examples/zarn-array.sh
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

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
and spoolers, thousands of times: small, quick to start, fixed in memory.
zarn-spool runs a folder of job files to the end, with retries, and comes
with systemd units that run a spool by themselves.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged with DESTDIR, so that the install prefix seen while installing (and
# written into zarn-spool@.service) is /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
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
# https jobs load GnuTLS, and hosts that are not ASCII libidn2, with dlopen,
# which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgnutls30, libidn2-0")
include(CPack)
