# The 64-bit Windows build: DLLs named as Windows names them and placed beside the programs that
# load them, the toolchain's C++ runtime found and installed with them, and the test programs run
# under Wine.

# Windows finds a program's DLLs in the program's own directory, so every DLL and program of the
# build goes to one.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
# VORTaviDs.dll and ZEMOTaviMeshDS.dll; the import libraries keep the toolchain's lib prefix.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# The export check demangles the names of the DLL's export table.
string(REGEX REPLACE "objdump$" "c++filt" ZEMO_CXXFILT "${CMAKE_OBJDUMP}")

# The libraries and programs use the toolchain's shared C++ runtime (libstdc++, libgcc,
# winpthread) rather than each a static copy of it: the kernel DLL, the mesh DLL and the
# application pass C++ objects, exceptions and FILE streams between them, and so share one heap,
# one exception runtime and one set of standard streams. The runtime's DLLs are installed beside
# the libraries.
set(ZEMO_RUNTIME_DLLS "")
foreach(runtime_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_dll}
        OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${runtime_dll} is")
    endif()
    get_filename_component(runtime_path "${runtime_path}" REALPATH)
    list(APPEND ZEMO_RUNTIME_DLLS "${runtime_path}")
endforeach()

# Under Wine the programs run through a script that finds the runtime's DLLs through WINEPATH,
# keeps Wine quiet and keeps its prefix in the build tree; the prefix is made once, here, rather
# than by whichever test comes first, and a test run shares one Wine session (tests/CMakeLists.txt).
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(ZEMO_WINE64 NAMES wine64 PATHS /usr/lib/wine REQUIRED)
    find_program(ZEMO_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine REQUIRED)
    set(runtime_dirs "")
    foreach(runtime_path IN LISTS ZEMO_RUNTIME_DLLS)
        get_filename_component(runtime_dir "${runtime_path}" DIRECTORY)
        list(APPEND runtime_dirs "${runtime_dir}")
    endforeach()
    list(REMOVE_DUPLICATES runtime_dirs)
    list(JOIN runtime_dirs ";" ZEMO_WINEPATH)

    set(ZEMO_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
    set(wine_runner ${PROJECT_BINARY_DIR}/run-under-wine)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh.in ${wine_runner} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
        WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_runner})
    set(ZEMO_WINE_SESSION ${PROJECT_BINARY_DIR}/wine-session)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_session.sh.in ${ZEMO_WINE_SESSION} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
        WORLD_EXECUTE)
    if(NOT EXISTS ${ZEMO_WINEPREFIX}/system.reg)
        message(STATUS "Making the Wine prefix ${ZEMO_WINEPREFIX}")
        execute_process(COMMAND ${wine_runner} wineboot.exe --init
            RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "Wine could not make its prefix ${ZEMO_WINEPREFIX}")
        endif()
    endif()
endif()
