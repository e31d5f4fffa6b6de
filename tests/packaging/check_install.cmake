# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into PREFIX and checks that a desktop finds what it
# looks up by the entry's Icon=ondrel: the entry, and the icon in the
# hicolor theme at each size it was drawn for, each file the same as its
# source in packaging/. The prefix is removed again when all is there.
foreach(var BUILD_DIR PACKAGING_DIR PREFIX DATADIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${errors}")
endif()

# installed path under the data folder | its source in packaging/
set(expected
    "applications/io.example.ondrel.desktop|io.example.ondrel.desktop"
    "icons/hicolor/scalable/apps/ondrel.svg|ondrel.svg"
    "icons/hicolor/16x16/apps/ondrel.svg|ondrel-16.svg"
    "icons/hicolor/24x24/apps/ondrel.svg|ondrel-24.svg")
set(faults "")
foreach(pair IN LISTS expected)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 installed)
  list(GET pair 1 source)
  set(installed ${PREFIX}/${DATADIR}/${installed})
  if(NOT EXISTS ${installed})
    string(APPEND faults "\n  missing: ${installed}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${installed} ${PACKAGING_DIR}/${source}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    string(APPEND faults "\n  not the same as packaging/${source}: ${installed}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "The install misses desktop files:${faults}")
endif()
file(REMOVE_RECURSE ${PREFIX})
