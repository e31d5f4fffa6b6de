# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file of the project names its license in an SPDX line among
# its first three lines (after a shebang, say): C++ sources and headers,
# CMake files and shell scripts under the folders below. Lists each file
# without one and fails when there is any.
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check_spdx.cmake needs -DSOURCE_DIR=...")
endif()
set(license "SPDX-License-Identifier: GPL-3.0-or-later")
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/* ${SOURCE_DIR}/tests/* ${SOURCE_DIR}/bench/* ${SOURCE_DIR}/fuzz/*
     ${SOURCE_DIR}/cmake/* ${SOURCE_DIR}/scripts/* ${SOURCE_DIR}/.ci/*)
list(APPEND files CMakeLists.txt)
set(missing "")
set(checked 0)
foreach(file IN LISTS files)
  if(NOT file MATCHES "(\\.(cpp|h|in|cmake|sh)|CMakeLists\\.txt|/run)$")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} head LIMIT_COUNT 3)
  string(FIND "${head}" "${license}" at)
  if(at EQUAL -1)
    list(APPEND missing ${file})
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "Without \"${license}\" in their first three lines:\n  ${shown}")
endif()
message(STATUS "${checked} files name their license")
