# SPDX-License-Identifier: GPL-3.0-or-later
if(ONDREL_SANITIZE)
  list(JOIN ONDREL_SANITIZE "," _ondrel_san)
  add_compile_options(-fsanitize=${_ondrel_san} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${_ondrel_san})
  if("undefined" IN_LIST ONDREL_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
