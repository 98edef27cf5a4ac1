# Fails when the AVX2 build of the search defines a symbol that the linker
# could pick for code outside it: a weak or unique symbol (an inline
# function or template compiled with AVX2), or a global one outside its
# namespace. Run by CTest: cmake -DNM=nm -DOBJECTS=a.o;b.o -P this file.
foreach(object ${OBJECTS})
  execute_process(COMMAND ${NM} -C --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-fA-F]* [WwVvu] ")
      message(FATAL_ERROR "weak or unique symbol in the AVX2 build: ${line}")
    endif()
    if(line MATCHES "^[0-9a-fA-F]* [A-Z] " AND NOT line MATCHES "::Avx2::")
      message(FATAL_ERROR "global symbol outside the Avx2 namespace: ${line}")
    endif()
  endforeach()
endforeach()
message(STATUS "the AVX2 objects define only their own symbols")
