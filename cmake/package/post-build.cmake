# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS). A package that
# installs a shared library into the loader's folders activates libc's ldconfig trigger, as
# Debian's own packages do, rather than calling ldconfig from maintainer scripts: the scripts
# that CPack wrote for that are removed and the trigger is added to the control member. The
# rest of each package stays as CPack made it.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(dir "${deb}.unpacked")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${dir}" COMMAND_ERROR_IS_FATAL ANY)
  if(EXISTS "${dir}/DEBIAN/shlibs")
    file(REMOVE "${dir}/DEBIAN/postinst" "${dir}/DEBIAN/postrm")
    file(WRITE "${dir}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    file(CHMOD "${dir}/DEBIAN/triggers" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${dir}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
