# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings are set per target so that third-party code keeps its own flags.
function(ondrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
