# SPDX-License-Identifier: GPL-3.0-or-later
if(ONDREL_SANITIZE)
  list(JOIN ONDREL_SANITIZE "," _ondrel_san)
  add_compile_options(-fsanitize=${_ondrel_san} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${_ondrel_san})
  if("undefined" IN_LIST ONDREL_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  # RealtimeSanitizer checks at run time every call made inside a function
  # marked ONDREL_NONBLOCKING (src/util/realtime.h). The compile-time effect
  # analysis would flag each call into libjack, std::mutex and sem_post from
  # there, which the run-time check tells apart, so it stays off.
  if("realtime" IN_LIST ONDREL_SANITIZE)
    add_compile_options(-Wno-function-effects)
  endif()
endif()
