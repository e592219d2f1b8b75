# What `cmake --install` puts into a prefix, and the Debian package made from it (CPack):
#   <libdir>/libOrvoMWBPriority.so.<version>   the system library (SONAME libOrvoMWBPriority.so.<major>)
#   <libdir>/OrvoMWBPriority/liborvo_tsql_ext.so   the dialect's SQLite extension module
#   <includedir>/orvo/                          the public headers, all that a client includes
#   <datadir>/OrvoMWBPriority/locale/           the message catalogs
#   <bindir>/orvo-priority                      the program with its HTTP service, its man page
#                                               (<mandir>/man1, compressed) and bash completion
#                                               (<datadir>/bash-completion)
#   <libdir>/cmake/OrvoMWBPriority/             find_package(OrvoMWBPriority), target
#                                               OrvoMWBPriority::OrvoMWBPriority
#   <libdir>/pkgconfig/OrvoMWBPriority.pc       pkg-config
# Nothing installed names a folder of the build tree: the library finds its catalogs and its
# extension module relative to its own file (the program, which holds its own copy of the
# library, relative to the program's file).
include(CMakePackageConfigHelpers)

# Every target whose files are installed; `make install`, `make package` and `make demo` build
# only these. A new installed target is added here.
add_custom_target(orvo_installed)
add_dependencies(orvo_installed orvo_library orvo_tsql_ext orvo_catalogs)
if(ORVO_BUILD_APPS)
  add_dependencies(orvo_installed orvo_web orvo-priority orvo_cli_docs)
endif()

set(orvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/OrvoMWBPriority)

install(TARGETS orvo_library EXPORT OrvoMWBPriorityTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(EXPORT OrvoMWBPriorityTargets NAMESPACE OrvoMWBPriority:: DESTINATION ${orvo_cmake_dir}
  COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/OrvoMWBPriorityConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriorityConfig.cmake INSTALL_DESTINATION ${orvo_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriorityConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriorityConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/OrvoMWBPriorityConfigVersion.cmake
        DESTINATION ${orvo_cmake_dir} COMPONENT dev)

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
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The Debian packages: `cpack -G DEB` in the build folder (make package), as Debian's tools
# expect them (scripts/check-package runs lintian on them):
#   liborvomwbpriority2      the run time: the library, its modules and catalogs, the program
#                            with its man page and completion (also Provides: orvo-priority)
#   liborvomwbpriority-dev   what a client builds with: the headers, the CMake and pkg-config
#                            files and the library's development link
# Each holds its copyright and Debian changelog in /usr/share/doc/<package>; the man page goes
# in compressed. Every installed file belongs to the component "runtime" unless it is named for
# "dev" above.
set(orvo_deb_runtime liborvomwbpriority${PROJECT_VERSION_MAJOR})
set(orvo_deb_dev liborvomwbpriority-dev)
set(orvo_deb_release 1)
set(orvo_deb_version ${PROJECT_VERSION}-${orvo_deb_release})
set(ORVO_PACKAGE_MAINTAINER "OrvoMWBPriority developers <orvo-mwb-priority@lists.orvo.example>"
    CACHE STRING "The Maintainer field of the Debian packages: a name and a mail address")

foreach(package ${orvo_deb_runtime} ${orvo_deb_dev})
  if(package STREQUAL "${orvo_deb_dev}")
    set(component dev)
  else()
    set(component runtime)
  endif()
  set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/package-doc/${package})
  file(MAKE_DIRECTORY ${doc_dir})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/copyright ${doc_dir}/copyright COPYONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/changelog.Debian.in
                 ${doc_dir}/changelog.Debian @ONLY)
  # gzip -9n: no name or time stamp in the file, so that the package is the same at each build.
  add_custom_command(OUTPUT ${doc_dir}/changelog.Debian.gz
    COMMAND gzip -9nkf ${doc_dir}/changelog.Debian
    DEPENDS ${doc_dir}/changelog.Debian
    VERBATIM)
  list(APPEND orvo_package_docs ${doc_dir}/changelog.Debian.gz)
  install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/lintian-overrides.in ${doc_dir}/${package}
                 @ONLY)
  install(FILES ${doc_dir}/${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          COMPONENT ${component})
endforeach()
add_custom_target(orvo_package_docs ALL DEPENDS ${orvo_package_docs})
add_dependencies(orvo_installed orvo_package_docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${orvo_deb_runtime})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${orvo_deb_release})
# Each package's summary is the first line of its component's description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${ORVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/post-build.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${orvo_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_PROVIDES orvo-priority)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Work-bill priorities of the shop floor: library and program
The middle tier behind the ERP's shop-floor task-priority screen: the lists a
planner orders work by (work-bill lines, work centres, teams) and the update of
the priorities, on SQL Server through ODBC or on an embedded SQLite database.
This package holds the shared library with its message catalogs and modules,
and the command-line program orvo-priority with its HTTP service.")
# The run-time libraries' packages, found from what the binaries link (dpkg-shlibdeps). The
# ODBC driver manager is loaded by name on the first ODBC connection, not linked, so it is named
# here; the drivers are loaded by the driver manager.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libodbc2")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libsqliteodbc, tdsodbc")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${orvo_deb_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${orvo_deb_runtime} (= ${orvo_deb_version})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Work-bill priorities of the shop floor: development files
The headers of the library of OrvoMWBPriority, its CMake package
(find_package(OrvoMWBPriority)) and its pkg-config file.")
include(CPack)
