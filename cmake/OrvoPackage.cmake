# What `cmake --install` puts into a prefix, and the Debian package made from it (CPack):
#   <libdir>/libOrvoMWBPriority.so.<version>   the system library (SONAME libOrvoMWBPriority.so.<major>)
#   <libdir>/OrvoMWBPriority/liborvo_tsql_ext.so   the dialect's SQLite extension module
#   <libdir>/OrvoMWBPriority/orvo-priority-http.so the program's HTTP service (serve, passwd)
#   <libdir>/OrvoMWBPriority/orvo-priority-full    the full program, linked with the library, that
#                                               the program hands the HTTP service and every
#                                               data source but the embedded engine over to
#   <includedir>/orvo/                          the public headers, all that a client includes
#   <datadir>/OrvoMWBPriority/locale/           the message catalogs
#   <bindir>/orvo-priority                      the program, with its man page (<mandir>/man1)
#                                               and bash completion (<datadir>/bash-completion)
#   <libdir>/cmake/OrvoMWBPriority/             find_package(OrvoMWBPriority), target
#                                               OrvoMWBPriority::OrvoMWBPriority
#   <libdir>/pkgconfig/OrvoMWBPriority.pc       pkg-config
# Nothing installed names a folder of the build tree: the library finds its catalogs and its
# extension module relative to its own file.
include(CMakePackageConfigHelpers)

# Every target whose files are installed; `make install`, `make package` and `make demo` build
# only these. A new installed target is added here.
add_custom_target(orvo_installed)
add_dependencies(orvo_installed orvo_library orvo_tsql_ext orvo_catalogs)
if(ORVO_BUILD_APPS)
  add_dependencies(orvo_installed orvo_web orvo-priority orvo_priority_full orvo_priority_http
                   orvo_cli_docs)
endif()

set(orvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/OrvoMWBPriority)

install(TARGETS orvo_library EXPORT OrvoMWBPriorityTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT OrvoMWBPriorityTargets NAMESPACE OrvoMWBPriority:: DESTINATION ${orvo_cmake_dir})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/OrvoMWBPriorityConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriorityConfig.cmake INSTALL_DESTINATION ${orvo_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriorityConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriorityConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriorityConfigVersion.cmake
        DESTINATION ${orvo_cmake_dir})

# The .pc file finds its prefix from its own place, so that a prefix given only at install time
# (cmake --install --prefix, DESTDIR, the Debian package) or a moved one still works.
file(RELATIVE_PATH orvo_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" orvo_pc_to_prefix "${orvo_pc_to_prefix}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(orvo_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(orvo_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/OrvoMWBPriority.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriority.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriority.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package: `cpack -G DEB` in the build folder (make package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvo-mwb-priority)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "OrvoMWBPriority maintainers <orvo-mwb-priority@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The run-time libraries' packages, found from what the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The ODBC driver manager is loaded by name on the first ODBC connection, not linked, so it is
# named here; the drivers are loaded by the driver manager.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libodbc2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, tdsodbc")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
