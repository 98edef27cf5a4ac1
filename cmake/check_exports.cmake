# The functions the shared library exports, those zembrik.h declares and
# those docs/library.md lists under "The C interface" are the same:
#   cmake -DNM=nm -DLIBRARY=libzembrik.so -DHEADER=include/zembrik.h -DDOC=docs/library.md -P check_exports.cmake
# (the ctest test library_exports_are_documented runs it).
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" entries "${table}")
set(exported "")
foreach(entry ${entries})
  string(REGEX REPLACE "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$" "\\1;\\2" parts "${entry}")
  list(GET parts 0 kind)
  list(GET parts 1 name)
  if(kind STREQUAL "A")
    continue()  # a version node, no symbol
  endif()
  list(APPEND exported ${name})
endforeach()

file(STRINGS ${HEADER} lines REGEX "^ZEMBRIK_API ")
set(declared "")
foreach(line ${lines})
  string(REGEX REPLACE "^ZEMBRIK_API [^(]*[ *]([a-z_0-9]+)\\(.*" "\\1" name "${line}")
  list(APPEND declared ${name})
endforeach()

# The C code block of the section "## The C interface": each name before "(".
file(READ ${DOC} doc)
string(REGEX MATCH "## The C interface\n.*" section "${doc}")
string(REGEX REPLACE "\n## .*" "" section "${section}")
string(FIND "${section}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DOC} has no C code block under \"## The C interface\"")
endif()
string(SUBSTRING "${section}" ${start} -1 block)
string(FIND "${block}" "\n```\n" end)
string(SUBSTRING "${block}" 0 ${end} block)
string(REGEX MATCHALL "zembrik_[a-z_0-9]+\\(" calls "${block}")
set(documented "")
foreach(call ${calls})
  string(REPLACE "(" "" name "${call}")
  list(APPEND documented ${name})
endforeach()

foreach(list exported declared documented)
  list(REMOVE_DUPLICATES ${list})
  list(SORT ${list})
endforeach()
if(NOT exported STREQUAL declared OR NOT exported STREQUAL documented)
  message(FATAL_ERROR "the C functions differ:\n  exported by ${LIBRARY}: ${exported}\n"
                      "  declared in ${HEADER}: ${declared}\n  listed in ${DOC}: ${documented}")
endif()
list(LENGTH exported count)
message(STATUS "${count} functions, exported, declared and documented alike: ${exported}")
