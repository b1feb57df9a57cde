# The installed layout and the Debian package.
#
#   bin/orvane
#   lib/orvane/orvane-cli                       the commands and the daemon, started by `orvane`
#   lib/orvane/orvane-tray                      the tray application, started by `orvane`
#   share/orvane/config/{stations/,apps.json}   seeded into the user's data folder on first run
#   share/orvane/assets/                        style assets, read in place
#   share/orvane/hub/                           the models, exported there by the package's
#                                               maintainer scripts (not carried in the package)
#   share/applications/org.orvane.Orvane.desktop
#   share/icons/hicolor/scalable/apps/org.orvane.Orvane.svg
#
# `cmake --build build --target package-deb` writes build/packages/orvane_<version>_<arch>.deb.
include(GNUInstallDirs)

install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# lib/orvane (not the multiarch library folder): the command finds it beside bin/.
install(TARGETS orvane-cli orvane-tray RUNTIME DESTINATION lib/orvane)
install(DIRECTORY config/stations DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane/config)
install(FILES config/apps.json DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane/config)
install(FILES app/Resources/assets/musiccoca_rvq6.f16 app/Resources/assets/station_embeddings.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane/assets)
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane/hub)

# The menu entry runs the `orvane` on the PATH; the autostart entry the app writes names its
# own executable instead.
set(ORVANE_DESKTOP_EXEC orvane)
configure_file(app/Resources/desktop/org.orvane.Orvane.desktop.in
               ${CMAKE_BINARY_DIR}/desktop/org.orvane.Orvane.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/org.orvane.Orvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES app/Resources/desktop/org.orvane.Orvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The Debian package: the libraries come from dpkg-shlibdeps, the rest is what the
# application loads at run time (Qt's platform, QML and SVG plugins, the SoundFont the model
# export reads, the symbol theme).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${ORVANE_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvane developers <dev@orvane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "generative ambient radio for the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane plays an endless stream of instrumental music generated on this machine,\n\
steered by the day: the application in front, the calendar and the time of day.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVANE_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fluid-soundfont-gm, qt6-qpa-plugins, libqt6svg6, qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml, \
qml6-module-qtqml-models, qml6-module-qtqml-workerscript, adwaita-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(ORVANE_DEB_HUB ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/orvane/hub)
set(ORVANE_DEB_BIN ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvane)
set(ORVANE_DEB_ASSETS ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/orvane/assets)
foreach(script postinst postrm)
  configure_file(cmake/deb/${script}.in ${CMAKE_BINARY_DIR}/deb/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/postinst ${CMAKE_BINARY_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

add_custom_target(package-deb
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -G DEB
  DEPENDS orvane
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Building the Debian package"
  VERBATIM)

# The packaging tests install with this cmake and package with this cpack.
function(orvane_packaging_tests_know_cmake)
  if(TARGET packaging_tests)
    target_compile_definitions(packaging_tests PRIVATE ORVANE_CMAKE_COMMAND="${CMAKE_COMMAND}"
                               ORVANE_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")
  endif()
endfunction()
cmake_language(DEFER CALL orvane_packaging_tests_know_cmake)
