# Installs the four libraries (on Windows the two that are built there, with the C++ runtime's
# DLLs), the public and the binding headers, a relocatable CMake package and the pkg-config files.
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZEMOTaviMeshDS)

# The mesh library finds the kernel library beside it wherever the two are installed.
set(installed_libraries ZEMOTaviMeshDS VORTaviDs)
if(TARGET ZEMOMeshFiles)
    list(APPEND installed_libraries ZEMOMeshFilesCore ZEMOMeshFiles)
endif()
set_target_properties(${installed_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")

# The shared libraries alone are the component "runtime", which the Python package ships.
install(TARGETS ${installed_libraries} EXPORT ZEMOTaviMeshDSTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
)
if(WIN32)
    install(FILES ${ZEMO_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET ZEMOMeshFiles)
    install(DIRECTORY meshfiles/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# kernel/testing (the model view and the test hooks) is for the project's own tests and stays out.
install(DIRECTORY kernel/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VORTaviDs)

install(EXPORT ZEMOTaviMeshDSTargets NAMESPACE ZEMOTaviMeshDS:: DESTINATION ${package_dir})
configure_package_config_file(cmake/ZEMOTaviMeshDSConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZEMOTaviMeshDSConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZEMOTaviMeshDSConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZEMOTaviMeshDSConfig.cmake
    ${PROJECT_BINARY_DIR}/ZEMOTaviMeshDSConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH PC_RELATIVE_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
# Three modules: ZEMOTaviMeshDS for the mesh library, ZEMOMeshFilesCore for the mesh files as plain
# arrays (it requires nothing), ZEMOMeshFiles for the mesh files in the model (it requires both).
set(pc_modules ZEMOTaviMeshDS)
if(TARGET ZEMOMeshFiles)
    list(APPEND pc_modules ZEMOMeshFilesCore ZEMOMeshFiles)
endif()
foreach(module IN LISTS pc_modules)
    configure_file(cmake/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${module}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
