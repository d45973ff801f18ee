# Installs the project from BUILD_DIR into a fresh prefix, checks that it holds no test-only
# header, then builds and runs the consumer against it twice: through the CMake package and
# through pkg-config. For a cross build the consumer is built with the same toolchain file and run
# through the same emulator, which finds the installed DLLs through WINEPATH. With -DPYTHON and -DPYTHON_SITE (the Python module's
# directory under the prefix), the installed module is imported and used too; -DPYTHON_PRELOAD
# names the sanitizer runtime a sanitized module needs preloaded.
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR CXX_COMPILER CXX_FLAGS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_consumer.cmake needs -D${var}=...")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The package holds no test-only header, in whatever folder: none of the kernel's testing/ folder,
# none of the tests' support folder.
file(GLOB test_only_headers ${CMAKE_CURRENT_LIST_DIR}/../../kernel/testing/*
    ${CMAKE_CURRENT_LIST_DIR}/../support/*.h)
file(GLOB_RECURSE installed_files RELATIVE ${prefix} ${prefix}/*)
foreach(header IN LISTS test_only_headers)
    get_filename_component(name ${header} NAME)
    foreach(installed IN LISTS installed_files)
        get_filename_component(installed_name ${installed} NAME)
        if(installed_name STREQUAL name)
            message(FATAL_ERROR "the installed package holds the test-only header ${installed}")
        endif()
    endforeach()
endforeach()

set(cross_options "")
if(TOOLCHAIN_FILE)
    set(cross_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_FIND_ROOT_PATH=${prefix})
    set(ENV{WINEPATH} ${prefix}/bin)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja ${cross_options}
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${EMULATOR} ${WORK_DIR}/build/mesh_consumer${EXECUTABLE_SUFFIX} ${WORK_DIR}/package.tavi)
if(EXISTS ${WORK_DIR}/build/mesh_core_consumer${EXECUTABLE_SUFFIX})
    run(${EMULATOR} ${WORK_DIR}/build/mesh_core_consumer${EXECUTABLE_SUFFIX}
        ${WORK_DIR}/package.ply)
endif()

file(GLOB_RECURSE pc_files ${prefix}/*/ZEMOTaviMeshDS.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
# ZEMOMeshFiles requires ZEMOTaviMeshDS, so its flags bring both libraries; where the mesh-file
# library is not built, the mesh library's own module is used.
set(pc_module ZEMOTaviMeshDS)
set(pc_definitions)
if(EXISTS ${pc_dir}/ZEMOMeshFiles.pc)
    set(pc_module ZEMOMeshFiles)
    set(pc_definitions -DCONSUMER_WITH_MESH_FILES)
endif()
execute_process(COMMAND pkg-config --cflags --libs ${pc_module}
    RESULT_VARIABLE status OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find the installed ${pc_module}.pc")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS}")
set(pc_consumer ${WORK_DIR}/pc_consumer${EXECUTABLE_SUFFIX})
run(${CXX_COMPILER} -std=c++17 ${extra_flags} ${pc_definitions} ${SOURCE_DIR}/main.cpp ${pc_flags}
    -o ${pc_consumer})
run(${EMULATOR} ${pc_consumer} ${WORK_DIR}/pkg-config.tavi)
# The core's module alone: its flags name neither the mesh library nor the kernel.
if(EXISTS ${pc_dir}/ZEMOMeshFilesCore.pc)
    execute_process(COMMAND pkg-config --cflags --libs ZEMOMeshFilesCore
        RESULT_VARIABLE status OUTPUT_VARIABLE core_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "pkg-config does not find the installed ZEMOMeshFilesCore.pc")
    endif()
    separate_arguments(core_flags UNIX_COMMAND "${core_flags}")
    set(pc_core_consumer ${WORK_DIR}/pc_core_consumer${EXECUTABLE_SUFFIX})
    run(${CXX_COMPILER} -std=c++17 ${extra_flags} ${SOURCE_DIR}/core_main.cpp ${core_flags}
        -o ${pc_core_consumer})
    run(${EMULATOR} ${pc_core_consumer} ${WORK_DIR}/pkg-config.ply)
endif()

if(DEFINED PYTHON)
    set(site ${prefix}/${PYTHON_SITE})
    if(NOT EXISTS ${site}/tavimesh.pyi)
        message(FATAL_ERROR "the Python module's stub is not installed in ${site}")
    endif()
    set(ENV{PYTHONPATH} ${site})
    if(PYTHON_PRELOAD)
        set(ENV{LD_PRELOAD} ${PYTHON_PRELOAD})
        set(ENV{ASAN_OPTIONS} detect_leaks=0)
    endif()
    run(${PYTHON} -c "import numpy, tavimesh
body = tavimesh.MeshBody()
body.add_triangle_set(numpy.eye(3), [[0, 1, 2]])
assert len(body) == 1 and tavimesh.__file__.startswith('${site}/'), tavimesh.__file__
print('installed module:', tavimesh.__file__)")
endif()
