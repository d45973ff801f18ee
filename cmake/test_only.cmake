# The fence around test-only code: the kernel's model view and hooks (kernel/testing, target
# VORTaviDs_testing) and the test support (tests/support) are for the tests, fuzz targets and
# benchmarks. Product targets (those defined at the top level and under meshfiles/, tools/,
# python/ and examples/) must neither link a target marked ZEMO_TEST_ONLY, directly or through
# another target, nor see a test-only folder on their include path: configuring fails if one does.

set(ZEMO_TEST_ONLY_FOLDERS ${PROJECT_SOURCE_DIR}/kernel/testing ${PROJECT_SOURCE_DIR}/tests)
set(ZEMO_PRODUCT_FOLDERS ${PROJECT_SOURCE_DIR}/meshfiles ${PROJECT_SOURCE_DIR}/tools
    ${PROJECT_SOURCE_DIR}/python ${PROJECT_SOURCE_DIR}/examples)

# The targets of `dir` and of every folder below it, into `out`.
function(zemo_targets_below dir out)
    get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        zemo_targets_below(${subdir} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Fails when an include folder in `folders` (a list, generator expressions allowed) is test-only.
function(zemo_refuse_test_only_folders product what folders)
    foreach(folder IN LISTS folders)
        foreach(fenced IN LISTS ZEMO_TEST_ONLY_FOLDERS)
            string(FIND "${folder}" "${fenced}" at)
            if(NOT at EQUAL -1)
                message(FATAL_ERROR "${product} is product code but ${what} includes the test-only "
                    "folder ${folder}")
            endif()
        endforeach()
    endforeach()
endfunction()

# Walks what `product` links, through every target's interface, refusing test-only targets and
# include folders.
function(zemo_refuse_test_only product)
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(own_includes ${product} ${property})
        if(own_includes)
            zemo_refuse_test_only_folders(${product} "its ${property}" "${own_includes}")
        endif()
    endforeach()
    get_target_property(pending ${product} LINK_LIBRARIES)
    get_target_property(interface ${product} INTERFACE_LINK_LIBRARIES)
    list(APPEND pending ${interface})
    set(seen)
    while(pending)
        list(POP_FRONT pending item)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(NOT TARGET "${item}" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        get_target_property(test_only ${item} ZEMO_TEST_ONLY)
        if(test_only)
            message(FATAL_ERROR "${product} is product code but links the test-only target ${item}")
        endif()
        get_target_property(includes ${item} INTERFACE_INCLUDE_DIRECTORIES)
        if(includes)
            zemo_refuse_test_only_folders(${product} "${item}" "${includes}")
        endif()
        get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
        if(next)
            list(APPEND pending ${next})
        endif()
    endwhile()
endfunction()

# Checks every product target of the build; called once every folder is added.
function(zemo_check_test_only_fence)
    get_property(products DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        if(subdir IN_LIST ZEMO_PRODUCT_FOLDERS)
            zemo_targets_below(${subdir} below)
            list(APPEND products ${below})
        endif()
    endforeach()
    foreach(product IN LISTS products)
        zemo_refuse_test_only(${product})
    endforeach()
endfunction()
