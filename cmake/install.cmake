# Installs both libraries (on Windows with the C++ runtime's DLLs), the public and the binding
# headers, a relocatable CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZEMOTaviMeshDS)

# The mesh library finds the kernel library beside it wherever the two are installed.
set_target_properties(ZEMOTaviMeshDS VORTaviDs PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ZEMOTaviMeshDS VORTaviDs EXPORT ZEMOTaviMeshDSTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
)
if(WIN32)
    install(FILES ${ZEMO_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The test-support header is for the project's own tests, not for applications.
install(DIRECTORY kernel/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VORTaviDs
    PATTERN tavi_test_support.h EXCLUDE)

install(EXPORT ZEMOTaviMeshDSTargets NAMESPACE ZEMOTaviMeshDS:: DESTINATION ${package_dir})
configure_package_config_file(cmake/ZEMOTaviMeshDSConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZEMOTaviMeshDSConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZEMOTaviMeshDSConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZEMOTaviMeshDSConfig.cmake
    ${PROJECT_BINARY_DIR}/ZEMOTaviMeshDSConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH PC_RELATIVE_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/ZEMOTaviMeshDS.pc.in ${PROJECT_BINARY_DIR}/ZEMOTaviMeshDS.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ZEMOTaviMeshDS.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
