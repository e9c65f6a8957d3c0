# Debian packages, split as a station installs them: the driver for servers (varnoxd, with its
# systemd unit), the window program, the hub and the command-line panel. `cpack -G DEB` in the
# build folder makes them; dpkg-shlibdeps finds their library dependencies.

# Component (as CPack names its variables) and package of each program.
set(VARNOX_COMPONENTS daemon window hub panel)
set(VARNOX_daemon varnoxd)
set(VARNOX_window varnox)
set(VARNOX_hub gxp-hub)
set(VARNOX_panel gxp-panel)
set(VARNOX_UNITS /lib/systemd/system)
# Packaging builds the packaged programs only, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

foreach(component ${VARNOX_COMPONENTS})
  set(program ${VARNOX_${component}})
  install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/${program}
          COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/varnox@.service DESTINATION ${VARNOX_UNITS}
        COMPONENT daemon)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/gxp-hub.service DESTINATION ${VARNOX_UNITS}
        COMPONENT hub)
# The example installation, where a station's configuration starts from (without the state file
# that running the example from the checkout leaves there).
foreach(component daemon window)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/config
          DESTINATION share/doc/${VARNOX_${component}}/examples COMPONENT ${component}
          PATTERN "*.dat" EXCLUDE)
endforeach()

# Maintainer scripts: the service user and folders for the packages with a service.
function(varnox_scripts component units purged)
  set(UNITS ${units})
  set(PURGED ${purged})
  set(folder ${CMAKE_BINARY_DIR}/packaging/${component})
  foreach(script postinst prerm postrm)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${script} ${folder}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA
      "${folder}/postinst;${folder}/prerm;${folder}/postrm" PARENT_SCOPE)
endfunction()
varnox_scripts(daemon "'varnox@*.service'" "/var/lib/varnox /var/log/varnox")
varnox_scripts(hub "gxp-hub.service" "")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "dorblen")
set(CPACK_PACKAGE_CONTACT "Varnox developers <varnox@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${VARNOX_PACKAGE_PREFIX})
set(CPACK_COMPONENTS_ALL ${VARNOX_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

set(CPACK_DEBIAN_DAEMON_PACKAGE_NAME varnoxd)
set(CPACK_DEBIAN_DAEMON_PACKAGE_RECOMMENDS "gxp-hub")
set(CPACK_DEBIAN_DAEMON_PACKAGE_SUGGESTS "gxp-panel")
set(CPACK_DEBIAN_DAEMON_PACKAGE_DEPENDS "passwd")
set(CPACK_COMPONENT_DAEMON_DESCRIPTION
    "Varnox network-switching driver for servers\n Runs one device without a window (no GTK or X) as the systemd service\n varnox@DEVICE.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME varnox)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "Varnox network-switching driver with its window\n For workstations: the live log, the network views, the configuration\n tree and the slot grid.")
set(CPACK_DEBIAN_HUB_PACKAGE_NAME gxp-hub)
set(CPACK_DEBIAN_HUB_PACKAGE_DEPENDS "passwd")
set(CPACK_COMPONENT_HUB_DESCRIPTION
    "GXP hub for one machine\n Serves the Varnox drivers and panels of this machine on loopback, as the\n systemd service gxp-hub.")
set(CPACK_DEBIAN_PANEL_PACKAGE_NAME gxp-panel)
set(CPACK_COMPONENT_PANEL_DESCRIPTION
    "Command-line GXP studio panel\n Writes, polls, reads and watches the slots of a device.")

include(CPack)
