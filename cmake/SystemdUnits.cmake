# Included by `cmake --install` and cpack at install time: writes the systemd
# units of zarn-spool for the prefix being installed, which is known only
# now (--prefix, cpack's staging).
#
# A prefix below the installing user's home (--prefix ~/.local) gets user
# units, in share/systemd/user where `systemctl --user` looks, with the spool
# in ~/.local/state/zarn and the settings in ~/.config/zarn. A user manager
# cannot build the namespaces of the system unit's sandbox without privileges
# (and ProtectHome= would hide the spool itself), so those settings are left
# out there; the system-call and privilege limits stay.
# Expects ZARN_UNITS_SOURCE, ZARN_UNITS_BUILD, ZARN_SYSTEMD_UNIT_DIR and
# ZARN_INSTALL_BINDIR.
set(ZARN_BINDIR "${CMAKE_INSTALL_PREFIX}/${ZARN_INSTALL_BINDIR}")
set(home "$ENV{HOME}")
string(FIND "${CMAKE_INSTALL_PREFIX}/" "${home}/" in_home)
if(home AND NOT home STREQUAL "/" AND in_home EQUAL 0 AND NOT DEFINED ENV{DESTDIR})
  set(user_units ON)
  set(ZARN_SPOOL_ROOT "%h/.local/state/zarn")
  set(ZARN_CONFIG_DIR "%E/zarn")
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
else()
  set(user_units OFF)
  set(ZARN_SPOOL_ROOT "/var/spool/zarn")
  set(ZARN_CONFIG_DIR "/etc/zarn")
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/${ZARN_SYSTEMD_UNIT_DIR}")
endif()

# Settings a user manager cannot apply, and the system's targets it lacks.
set(system_only
  Wants=network-online.target After=network-online.target RequiresMountsFor=
  ProtectSystem= ReadWritePaths= ProtectHome= PrivateTmp= PrivateDevices=
  PrivateMounts= CapabilityBoundingSet= ProtectKernelTunables=
  ProtectKernelModules= ProtectKernelLogs= ProtectControlGroups= ProtectClock=
  ProtectHostname= ProtectProc= ProcSubset= RemoveIPC=)

foreach(unit zarn-spool@.service zarn-spool@.path zarn-spool@.timer)
  set(out "${ZARN_UNITS_BUILD}/${unit}")
  configure_file("${ZARN_UNITS_SOURCE}/${unit}.in" "${out}" @ONLY)
  if(user_units)
    file(STRINGS "${out}" lines)
    set(kept "")
    set(in_sandbox_comment OFF)
    foreach(line IN LISTS lines)
      set(drop OFF)
      # The system sandbox's comment, which speaks of what is left out here.
      if(line MATCHES "^# It reads and writes its spool")
        set(in_sandbox_comment ON)
        string(APPEND kept "# Only the limits a user manager applies without privileges.\n")
      endif()
      if(in_sandbox_comment AND line MATCHES "^#")
        set(drop ON)
      else()
        set(in_sandbox_comment OFF)
      endif()
      foreach(key IN LISTS system_only)
        string(FIND "${line}" "${key}" at)
        if(at EQUAL 0)
          set(drop ON)
        endif()
      endforeach()
      if(NOT drop)
        string(APPEND kept "${line}\n")
      endif()
    endforeach()
    file(WRITE "${out}" "${kept}")
  endif()
  file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES "${out}")
endforeach()
