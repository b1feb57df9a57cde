# The installed layout and the Debian package.
#
#   bin/orvane
#   lib/orvane/orvane-cli                       the commands and the daemon, started by `orvane`
#   lib/orvane/orvane-tray                      the tray application, started by `orvane`
#   share/orvane/config/{stations/,apps.json}   seeded into the user's data folder on first run
#   share/orvane/assets/                        style assets, read in place
#   share/applications/org.orvane.Orvane.desktop
#   share/metainfo/org.orvane.Orvane.metainfo.xml   AppStream, releases from the release notes
#   share/icons/hicolor/{16x16,22x22,24x24,32x32}/apps/org.orvane.Orvane.png, scalable/…svg,
#                       symbolic/apps/org.orvane.Orvane-symbolic.svg
#   share/dbus-1/services/org.orvane.Orvane.service    D-Bus activation of `orvane daemon`
#   share/dbus-1/interfaces/org.orvane.Orvane1.xml     the control interface
#   lib/systemd/user/orvane.service                    the daemon as a user service
#
# The models are not installed: the package's maintainer scripts export them into
# /var/cache/orvane/hub (regenerable data), the downloader's default hub.
#
# `cmake --build build --target package-deb` writes build/packages/orvane_<version>-<build>_<arch>.deb.
include(GNUInstallDirs)

install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# lib/orvane (not the multiarch library folder): the command finds it beside bin/.
install(TARGETS orvane-cli orvane-tray RUNTIME DESTINATION lib/orvane)
install(DIRECTORY config/stations DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane/config)
install(FILES config/apps.json DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane/config)
install(FILES app/Resources/assets/musiccoca_rvq6.f16 app/Resources/assets/station_embeddings.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane/assets)

# The menu entry runs the `orvane` on the PATH; the autostart entry the app writes names the
# installed command too when it runs installed.
set(ORVANE_DESKTOP_EXEC orvane)
configure_file(app/Resources/desktop/org.orvane.Orvane.desktop.in
               ${CMAKE_BINARY_DIR}/desktop/org.orvane.Orvane.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/org.orvane.Orvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Icons: the large artwork as it is, hand-drawn renditions on whole pixels for the small
# sizes (rendered to PNG here), and a one-colour symbolic icon for panels.
install(FILES app/Resources/desktop/org.orvane.Orvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES app/Resources/desktop/icons/org.orvane.Orvane-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
find_program(ORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
set(ORVANE_ICON_PNGS)
foreach(size 16 22 24 32)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/org.orvane.Orvane.png)
  set(svg ${CMAKE_SOURCE_DIR}/app/Resources/desktop/icons/org.orvane.Orvane-${size}.svg)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${ORVANE_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${svg}
    DEPENDS ${svg} VERBATIM)
  list(APPEND ORVANE_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# AppStream metadata and the Debian changelog, both written from the release-notes catalog.
set(ORVANE_HOMEPAGE "https://orvane.org" CACHE STRING "Project home page (AppStream, package)")
set(ORVANE_MAINTAINER "Orvane developers <dev@orvane.org>" CACHE STRING "Package maintainer")
add_executable(orvane-package-metadata tools/PackageMetadata/PackageMetadata.cpp)
target_link_libraries(orvane-package-metadata PRIVATE OrvaneReleaseNotes)
target_compile_options(orvane-package-metadata PRIVATE ${ORVANE_WARNINGS})
set_target_properties(orvane-package-metadata PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
configure_file(app/Resources/desktop/org.orvane.Orvane.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/desktop/org.orvane.Orvane.metainfo.xml.template @ONLY)
set(ORVANE_METAINFO ${CMAKE_BINARY_DIR}/desktop/org.orvane.Orvane.metainfo.xml)
set(ORVANE_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/deb/changelog.Debian)
add_custom_command(OUTPUT ${ORVANE_METAINFO}
  COMMAND orvane-package-metadata metainfo ${ORVANE_METAINFO}.template ${ORVANE_METAINFO}
          ${ORVANE_VERSION} ${ORVANE_BUILD_NUMBER}
  DEPENDS orvane-package-metadata ${ORVANE_METAINFO}.template VERBATIM)
add_custom_command(OUTPUT ${ORVANE_DEBIAN_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/deb
  COMMAND orvane-package-metadata changelog ${ORVANE_DEBIAN_CHANGELOG} ${ORVANE_VERSION} ${ORVANE_BUILD_NUMBER}
          ${ORVANE_MAINTAINER}
  DEPENDS orvane-package-metadata VERBATIM)
add_custom_target(package-metadata ALL DEPENDS ${ORVANE_METAINFO} ${ORVANE_DEBIAN_CHANGELOG} ${ORVANE_ICON_PNGS})
install(FILES ${ORVANE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The control interface, D-Bus activation and the user service. The two service files name
# the executable by its absolute path, so they are written at install time, when the prefix
# (the package's /usr, or `cmake --install --prefix`) is known.
install(FILES packaging/dbus/org.orvane.Orvane1.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
install(CODE "
  set(ORVANE_INSTALLED_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvane\")
  set(staged \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/dbus/org.orvane.Orvane.service.in\"
                 \"\${staged}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/org.orvane.Orvane.service\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/orvane.service.in\"
                 \"\${staged}/lib/systemd/user/orvane.service\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES
       \"\${staged}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/org.orvane.Orvane.service\"
       \"\${staged}/lib/systemd/user/orvane.service\")
")

# The Debian package: the libraries come from dpkg-shlibdeps, the rest is what the
# application loads at run time (Qt's platform, QML and SVG plugins, the SoundFont the model
# export reads, the symbol theme). Built little-endian only: the model and WAV readers and
# writers take the files' byte order as the machine's.
if(NOT CMAKE_CXX_BYTE_ORDER STREQUAL "LITTLE_ENDIAN")
  message(FATAL_ERROR "Orvane supports little-endian architectures only (amd64, arm64, riscv64, …)")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${ORVANE_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "generative ambient radio for the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane plays an endless stream of instrumental music generated on this machine,\n\
steered by the day: the application in front, the calendar and the time of day.\n\
It lives in the system tray, pauses when the screen locks and ducks while a\n\
microphone records. Little-endian architectures only.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORVANE_HOMEPAGE})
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
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
foreach(script postinst postrm triggers)
  file(COPY_FILE packaging/debian/${script} ${CMAKE_BINARY_DIR}/deb/${script})
  file(CHMOD ${CMAKE_BINARY_DIR}/deb/${script} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(CHMOD ${CMAKE_BINARY_DIR}/deb/postinst ${CMAKE_BINARY_DIR}/deb/postrm
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/deb/postinst ${CMAKE_BINARY_DIR}/deb/postrm ${CMAKE_BINARY_DIR}/deb/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The package's documentation (copyright, changelog) and lintian overrides go straight into
# the staging tree: they are the package's, not part of a `cmake --install`.
set(ORVANE_DEB_DOC_SCRIPT ${CMAKE_BINARY_DIR}/deb/add-package-files.cmake)
file(WRITE ${ORVANE_DEB_DOC_SCRIPT} "
  set(root \"\${CPACK_TEMPORARY_DIRECTORY}/usr\")
  # Stripped as dh_strip does: no symbols, no compiler notes.
  foreach(program IN ITEMS bin/orvane lib/orvane/orvane-cli lib/orvane/orvane-tray)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                            \"\${root}/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # Manual pages are compressed in a package.
  file(GLOB pages \"\${root}/share/man/man*/*.[0-9]\")
  foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf \"\${page}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(MAKE_DIRECTORY \"\${root}/share/doc/orvane\" \"\${root}/share/lintian/overrides\")
  file(COPY_FILE \"${CMAKE_SOURCE_DIR}/packaging/debian/copyright\" \"\${root}/share/doc/orvane/copyright\")
  file(COPY_FILE \"${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides\" \"\${root}/share/lintian/overrides/orvane\")
  execute_process(COMMAND gzip -9nc \"${ORVANE_DEBIAN_CHANGELOG}\"
                  OUTPUT_FILE \"\${root}/share/doc/orvane/changelog.Debian.gz\" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD_RECURSE \"\${root}/share/doc/orvane\" \"\${root}/share/lintian\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
")
set(CPACK_PRE_BUILD_SCRIPTS ${ORVANE_DEB_DOC_SCRIPT})
include(CPack)

# The package is built in a folder of its own, without the software updater (apt updates a
# packaged Orvane) and without the tests; the packaging tests run CPack on this build instead.
set(ORVANE_PACKAGE_BUILD ${CMAKE_BINARY_DIR}/package-build)
add_custom_target(package-deb
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${ORVANE_PACKAGE_BUILD} -G ${CMAKE_GENERATOR}
          -DCMAKE_BUILD_TYPE=Release -DORVANE_UPDATER=OFF -DORVANE_BUILD_TESTS=OFF -DORVANE_WERROR=${ORVANE_WERROR}
          -DORVANE_VERSION=${ORVANE_VERSION} -DORVANE_BUILD_NUMBER=${ORVANE_BUILD_NUMBER}
          -DORVANE_LINK_HOST=${ORVANE_LINK_HOST} -DORVANE_MODEL_HUB=${ORVANE_MODEL_HUB}
          -DORVANE_HOMEPAGE=${ORVANE_HOMEPAGE} "-DORVANE_MAINTAINER=${ORVANE_MAINTAINER}"
  COMMAND ${CMAKE_COMMAND} --build ${ORVANE_PACKAGE_BUILD}
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${ORVANE_PACKAGE_BUILD}/CPackConfig.cmake -G DEB -B ${CMAKE_BINARY_DIR}/packages
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Building the Debian package (without the software updater)"
  USES_TERMINAL
  VERBATIM)

# The packaging tests install with this cmake and package with this cpack.
function(orvane_packaging_tests_know_cmake)
  if(TARGET packaging_tests)
    target_compile_definitions(packaging_tests PRIVATE ORVANE_CMAKE_COMMAND="${CMAKE_COMMAND}"
                               ORVANE_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")
    add_dependencies(packaging_tests package-metadata)
  endif()
endfunction()
cmake_language(DEFER CALL orvane_packaging_tests_know_cmake)
