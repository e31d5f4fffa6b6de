# Installing Ondrel the way a Linux desktop expects it, and the Debian
# package CPack makes of it (scripts/package.sh).
include(GNUInstallDirs)

if(TARGET ondrel)
  install(TARGETS ondrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The player is built only where its target exists.
if(TARGET ondrel-player)
  install(TARGETS ondrel-player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondrel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The drawings made for the small sizes, where the scalable one blurs.
foreach(size 16 24)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondrel-${size}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ondrel.svg)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ondrel")
set(CPACK_PACKAGE_CONTACT "Ondrel <contact@ondrel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live MIDI translator for VJs and performers")
set(CPACK_PACKAGE_DESCRIPTION
    "Ondrel sits between MIDI controllers and the software or hardware they drive, and rewrites the controllers' messages live by mapping rules: clone rules, shift layers and encoder-to-fader conversion, made by MIDI learn.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages come from dpkg-shlibdeps; the Qt platform
# plugin for X11 and a font are loaded at run time and named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2 | fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | pipewire-jack")
set(CPACK_STRIP_FILES ON)
include(CPack)
