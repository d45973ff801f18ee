# The header-only libraries that meshds uses (CLI11, nlohmann's JSON, CGAL and Boost), taken for
# the Windows cross-build from the build machine's Debian packages: Debian builds none of them for
# the target, and their headers are the same. They are linked into a directory of their own, so
# that the cross-compiler sees these headers and not the build machine's C library beside them.
set(ZEMO_HOST_HEADERS_SOURCE /usr/include CACHE PATH
    "Where the build machine's CLI11, nlohmann_json, CGAL and Boost headers are")
set(ZEMO_HOST_HEADERS_DIR ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ZEMO_HOST_HEADERS_DIR})
foreach(header_dir CLI nlohmann CGAL boost)
    if(NOT EXISTS ${ZEMO_HOST_HEADERS_SOURCE}/${header_dir})
        message(FATAL_ERROR "meshds for Windows needs ${ZEMO_HOST_HEADERS_SOURCE}/${header_dir} "
            "(Debian's libcli11-dev, nlohmann-json3-dev, libcgal-dev and libboost-dev)")
    endif()
    file(CREATE_LINK ${ZEMO_HOST_HEADERS_SOURCE}/${header_dir} ${ZEMO_HOST_HEADERS_DIR}/${header_dir}
        SYMBOLIC)
endforeach()

foreach(library CLI11::CLI11 nlohmann_json::nlohmann_json Boost::headers)
    add_library(${library} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${library} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${ZEMO_HOST_HEADERS_DIR}
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ZEMO_HOST_HEADERS_DIR})
endforeach()
