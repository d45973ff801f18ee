# Compares the library's defined dynamic symbols, demangled, with the expected list. Symbols the
# linker or a sanitizer adds to every shared object are not the library's and are left out.
foreach(var LIBRARY EXPECTED)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_exports.cmake needs -D${var}=...")
    endif()
endforeach()

execute_process(COMMAND nm -D --defined-only -C ${LIBRARY}
    RESULT_VARIABLE status OUTPUT_VARIABLE table ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()

string(REPLACE "\n" ";" lines "${table}")
set(actual "")
foreach(line IN LISTS lines)
    # "<address> <type> <name>"
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        set(name "${CMAKE_MATCH_1}")
        if(name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$"
           OR name MATCHES "^_*(asan|odr_asan|ubsan|lsan|sancov)")
            continue()
        endif()
        list(APPEND actual "${name}")
    endif()
endforeach()
list(REMOVE_DUPLICATES actual)

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
    string(REPLACE ";" "\n  " missing "${missing}")
    string(REPLACE ";" "\n  " extra "${extra}")
    message(FATAL_ERROR "exports differ from ${EXPECTED}\nmissing:\n  ${missing}\nextra:\n  ${extra}")
endif()
list(LENGTH expected count)
message(STATUS "${count} exports, as expected")
