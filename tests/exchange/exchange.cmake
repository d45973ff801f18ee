# Runs the save-file exchange program: PROGRAM (through EMULATOR, when it is cross-built) writes the
# known model and reads it back. With LINUX_SOURCE_DIR, the same program of the Linux build of
# those sources (the default preset's, built here first) takes the other side: what Linux writes
# PROGRAM reads, and what PROGRAM writes Linux reads.
foreach(var PROGRAM WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "exchange.cmake needs -D${var}=...")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

# Files written by one command line and read by another.
function(exchange name writer reader)
    set(dir ${WORK_DIR}/${name})
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    separate_arguments(writer)
    separate_arguments(reader)
    run(${writer} write ${dir})
    run(${reader} read ${dir})
endfunction()

set(this_side "${EMULATOR} ${PROGRAM}")
if(NOT DEFINED LINUX_SOURCE_DIR)
    exchange(files "${this_side}" "${this_side}")
    return()
endif()

set(linux_build ${LINUX_SOURCE_DIR}/build/default)
execute_process(COMMAND ${CMAKE_COMMAND} --preset default WORKING_DIRECTORY ${LINUX_SOURCE_DIR}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the Linux build failed:\n${err}")
endif()
run(${CMAKE_COMMAND} --build ${linux_build} --target save_file_exchange)
set(linux_side ${linux_build}/tests/exchange/save_file_exchange)
exchange(from_linux "${linux_side}" "${this_side}")
exchange(to_linux "${this_side}" "${linux_side}")
