# What `cmake --install` puts in place and what `cpack -G DEB` packs: the
# programs, their manual pages, the systemd units of zarn-spool and the Slurm
# example, nothing of the tests.
include(GNUInstallDirs)

# `make install` and cpack take what the build made, as `cmake --install`
# does, and never build themselves: a package made beside a running test
# suite must not relink the binaries under test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS zarn zarn-spool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog are installed compressed, as Debian policy
# wants; -n keeps the archive free of a time stamp, so rebuilding gives the
# same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(zarn_gzip source name)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${CMAKE_BINARY_DIR}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
endfunction()
foreach(page ${CMAKE_SOURCE_DIR}/zarn.1 ${CMAKE_SOURCE_DIR}/spool/zarn-spool.1)
  get_filename_component(page_name ${page} NAME)
  zarn_gzip(${page} ${page_name})
  list(APPEND ZARN_MANPAGES_GZ ${CMAKE_BINARY_DIR}/${page_name}.gz)
endforeach()
set(ZARN_DEBIAN ${CMAKE_SOURCE_DIR}/cmake/debian)
zarn_gzip(${ZARN_DEBIAN}/changelog changelog.Debian)
add_custom_target(zarn_manpage ALL DEPENDS ${ZARN_MANPAGES_GZ} ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${ZARN_MANPAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The systemd units go below the prefix, where systemd looks for them when
# the prefix is /usr or /usr/local (user units below a home: see the script).
# The service names zarn-spool by its installed path, which is known only
# when installing (--prefix, cpack).
set(ZARN_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "Folder of the systemd units, relative to the install prefix")
install(CODE "
  set(ZARN_UNITS_SOURCE \"${CMAKE_SOURCE_DIR}/spool/systemd\")
  set(ZARN_UNITS_BUILD \"${CMAKE_BINARY_DIR}/systemd\")
  set(ZARN_SYSTEMD_UNIT_DIR \"${ZARN_SYSTEMD_UNIT_DIR}\")
  set(ZARN_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/SystemdUnits.cmake\")
")
install(PROGRAMS ${CMAKE_SOURCE_DIR}/spool/examples/zarn-array.sh ${CMAKE_SOURCE_DIR}/spool/examples/zarn-submit.sh
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Debian wants both beside the documentation.
install(FILES ${ZARN_DEBIAN}/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian's overrides, each with its reason, where lintian looks for them.
install(FILES ${ZARN_DEBIAN}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zarn)

# The last rule: the record of the files that installs from this build
# folder put in place (to any prefix; those gone since are dropped), read by
# the uninstall target. A staged install (DESTDIR, as cpack makes) is not a
# real one and leaves the record alone. ZARN_INSTALL_RECORD in the
# environment names another record, so that a test undoes only its own.
set(ZARN_INSTALL_RECORD ${CMAKE_BINARY_DIR}/zarn-installed.txt)
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(ZARN_INSTALL_RECORD \"${ZARN_INSTALL_RECORD}\")
    if(DEFINED ENV{ZARN_INSTALL_RECORD})
      set(ZARN_INSTALL_RECORD \"\$ENV{ZARN_INSTALL_RECORD}\")
    endif()
    set(zarn_files \"\")
    if(EXISTS \"\${ZARN_INSTALL_RECORD}\")
      file(STRINGS \"\${ZARN_INSTALL_RECORD}\" zarn_files)
    endif()
    list(APPEND zarn_files \${CMAKE_INSTALL_MANIFEST_FILES})
    list(REMOVE_DUPLICATES zarn_files)
    set(zarn_record \"\")
    foreach(zarn_file IN LISTS zarn_files)
      if(EXISTS \"\${zarn_file}\")
        string(APPEND zarn_record \"\${zarn_file}\\n\")
      endif()
    endforeach()
    file(WRITE \"\${ZARN_INSTALL_RECORD}\" \"\${zarn_record}\")
  endif()
")
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DRECORD=${ZARN_INSTALL_RECORD} -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
  VERBATIM)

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
# Written by hand in the way of deb-systemd-helper and deb-systemd-invoke:
# cpack has no debhelper. Nothing is enabled; removal undoes what a user did.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${ZARN_DEBIAN}/postinst ${ZARN_DEBIAN}/prerm ${ZARN_DEBIAN}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
