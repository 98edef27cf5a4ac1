# Puts the style, the script and the WebAssembly module into the page:
# cmake -DTEMPLATE= -DSTYLE= -DSCRIPT= -DMODULE= -DVERSION= -DOUT= -P make_page.cmake
cmake_minimum_required(VERSION 3.20)
file(READ "${TEMPLATE}" page)
file(READ "${STYLE}" style)
file(READ "${SCRIPT}" script)
file(READ "${MODULE}" module)
# A "</script" inside the module's text would end its element early.
string(REPLACE "</script" "<\\/script" module "${module}")
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@MODULE@" "${module}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
file(WRITE "${OUT}" "${page}")
