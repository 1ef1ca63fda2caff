include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

# The start-up library is looked for beside the library, and the host beside the start-up library.
if(WIN32)
  set(product_folder ${CMAKE_INSTALL_BINDIR})
else()
  set(product_folder ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(norvalib-service PROPERTIES INSTALL_RPATH $ORIGIN)
endif()
set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/NORVALIB)

install(TARGETS NORVALIB EXPORT NORVALIB
        RUNTIME DESTINATION ${product_folder}
        LIBRARY DESTINATION ${product_folder}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS NORVALIBShdSw norvalib-service DESTINATION ${product_folder})
install(DIRECTORY include/ TYPE INCLUDE)
install(FILES README.md TYPE DOC)
install(DIRECTORY docs examples TYPE DOC)

install(EXPORT NORVALIB FILE NORVALIBConfig.cmake NAMESPACE NORVALIB:: DESTINATION ${package_folder})
write_basic_package_version_file(NORVALIBConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/NORVALIBConfigVersion.cmake DESTINATION ${package_folder})

set(CPACK_PACKAGE_VENDOR Velmarok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
