# Installing Ondrel the way a Linux desktop expects it, and the Debian
# package CPack makes of it (scripts/package.sh; scripts/package_check.sh
# checks it).
include(GNUInstallDirs)
find_program(ONDREL_GZIP gzip REQUIRED)

set(_ondrel_packaging ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_ondrel_packaging}/gz)

# Reads CHANGELOG.md's entries, "## <version> (<YYYY-MM-DD>)", newest first.
# The newest is this version's: its date becomes ONDREL_RELEASE_DATE (the
# AppStream release), and a version without an entry fails here rather than
# in a package with a stale changelog. Each entry also makes one of the Debian
# changelog written to `output`, which lintian reads for the package's history
# (a native package's changelog.gz is the project's own, in Markdown).
function(ondrel_read_changelog output)
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md releases REGEX "^## ")
  set(newest_date "")
  set(debian "")
  foreach(release IN LISTS releases)
    if(NOT release MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
      message(FATAL_ERROR "CHANGELOG.md: \"${release}\" is no \"## <version> (<YYYY-MM-DD>)\"")
    endif()
    set(version ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
    if(newest_date STREQUAL "")
      if(NOT version STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "CHANGELOG.md: the newest entry must be "
                            "\"## ${PROJECT_VERSION} (<YYYY-MM-DD>)\", not \"${release}\"")
      endif()
      set(newest_date ${date})
    endif()
    execute_process(COMMAND date -u -R -d ${date} OUTPUT_VARIABLE stamp
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND debian
      "ondrel (${version}) unstable; urgency=medium\n\n"
      "  * Ondrel ${version}: see changelog.gz beside this file.\n\n"
      " -- Ondrel <contact@ondrel.example>  ${stamp}\n\n")
  endforeach()
  if(newest_date STREQUAL "")
    message(FATAL_ERROR "CHANGELOG.md has no entry \"## ${PROJECT_VERSION} (<YYYY-MM-DD>)\"")
  endif()
  string(STRIP "${debian}" debian)
  # Written only when it changes, so a configure alone rebuilds nothing.
  file(CONFIGURE OUTPUT ${output} CONTENT "${debian}\n")
  set(ONDREL_RELEASE_DATE ${newest_date} PARENT_SCOPE)
endfunction()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
ondrel_read_changelog(${_ondrel_packaging}/changelog.Debian)

set(_ondrel_gzipped)
# Installs a gzip -9n copy of `source` as <destination>/<name>.gz, made at
# build time: maximum compression and no name or time stamp inside, so every
# build makes the same bytes (Debian's rule for changelogs and manual pages).
function(ondrel_install_gzipped source name destination)
  set(plain ${_ondrel_packaging}/gz/${name})
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${ONDREL_GZIP} -9nf ${plain}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  install(FILES ${plain}.gz DESTINATION ${destination})
  set(_ondrel_gzipped ${_ondrel_gzipped} ${plain}.gz PARENT_SCOPE)
endfunction()

# Each program with its manual page, the version filled in.
foreach(program IN ITEMS ondrel ondrel-player)
  # The player is built only where its target exists, the window only with
  # the UI.
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${program}.1 ${_ondrel_packaging}/${program}.1 @ONLY)
    ondrel_install_gzipped(${_ondrel_packaging}/${program}.1 ${program}.1
                           ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
ondrel_install_gzipped(${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog ${CMAKE_INSTALL_DOCDIR})
ondrel_install_gzipped(${_ondrel_packaging}/changelog.Debian changelog.Debian
                       ${CMAKE_INSTALL_DOCDIR})
add_custom_target(ondrel_gzipped_docs ALL DEPENDS ${_ondrel_gzipped})

# The desktop entry's name is the AppStream id; the window names itself by it
# too (QGuiApplication::setDesktopFileName in src/main.cpp).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/io.example.ondrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_CURRENT_LIST_DIR}/io.example.ondrel.metainfo.xml
               ${_ondrel_packaging}/io.example.ondrel.metainfo.xml @ONLY)
install(FILES ${_ondrel_packaging}/io.example.ondrel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondrel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The drawings made for the small sizes, where the scalable one blurs.
foreach(size 16 24)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondrel-${size}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ondrel.svg)
endforeach()
# The copyright file in Debian's machine-readable format, beside the README.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ondrel")
set(CPACK_PACKAGE_CONTACT "Ondrel <contact@ondrel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live MIDI translator for VJs and performers")
# Debian wants the lines of the long description under 80 characters; CPack
# indents each by one space.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Ondrel sits between MIDI controllers and the software or hardware they\n"
  "drive, and rewrites the controllers' messages live by mapping rules: clone\n"
  "rules, shift layers and encoder-to-fader conversion, made by MIDI learn.\n"
  "\n"
  "The package holds the window, ondrel, and ondrel-player, which runs the\n"
  "same rules without a window, for example as a systemd user service.")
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
