# SPDX-License-Identifier: GPL-3.0-or-later
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
# ALSA-lib, which RtMidi brings on Linux: the RtMidi back-end probes the
# sequencer through it before RtMidi does.
pkg_check_modules(ALSA IMPORTED_TARGET alsa)
if(ONDREL_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Svg)
endif()
if(ONDREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ONDREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
