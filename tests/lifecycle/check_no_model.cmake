# Fails when the shared library LIBRARY depends on the mesh library or the kernel: the libraries it
# needs, as its dynamic section (ELF) or its import table (a Windows DLL) lists them (OBJDUMP -p),
# name neither.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${LIBRARY}")
endif()
string(REGEX MATCHALL "(NEEDED|DLL Name:)[ \t]+[^\n]+" needed "${headers}")
if(NOT needed)
    message(FATAL_ERROR "${LIBRARY} lists no libraries it needs; is it a shared library?")
endif()
foreach(entry IN LISTS needed)
    if(entry MATCHES "ZEMOTaviMeshDS|VORTaviDs")
        message(FATAL_ERROR "${LIBRARY} needs the model: ${entry}")
    endif()
endforeach()
message(STATUS "${LIBRARY} needs: ${needed}")
