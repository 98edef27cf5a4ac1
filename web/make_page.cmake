# Puts the style, the scripts and the WebAssembly module into the page:
# cmake -DTEMPLATE= -DSTYLE= -DSCRIPTS=A|B|... -DMODULE= -DVERSION= -DOUT= -P make_page.cmake
# SCRIPTS are the page's scripts, joined in the order given into the one
# script of the page (the first holds "use strict", which then covers all).
cmake_minimum_required(VERSION 3.20)
file(READ "${TEMPLATE}" page)
file(READ "${STYLE}" style)
string(REPLACE "|" ";" scripts "${SCRIPTS}")
list(GET scripts 0 first)
file(READ "${first}" text)
string(FIND "${text}" "\n\"use strict\";\n" strict)
if(strict EQUAL -1)
  message(FATAL_ERROR "${first}, the first of the page's scripts, holds no \"use strict\" line")
endif()
set(script "")
foreach(part IN LISTS scripts)
  file(READ "${part}" text)
  get_filename_component(name "${part}" NAME)
  string(APPEND script "// ---- ${name} ----\n" "${text}")
endforeach()
file(READ "${MODULE}" module)
# A "</script" inside the module's text would end its element early.
string(REPLACE "</script" "<\\/script" module "${module}")
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@MODULE@" "${module}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
file(WRITE "${OUT}" "${page}")
