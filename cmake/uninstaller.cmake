# Run by "cmake --install" once every other file is in place: writes an
# uninstall script that names each file this install put there with its
# SHA-256, and installs it beside them. install_manifest.txt is no record of
# an install (cpack rewrites it with the package's paths); this script is,
# and it leaves any file that has changed since (another package's, or one
# edited), so that it removes exactly what the install made.
#
# Expects TOOLS_UNINSTALL_TEMPLATE (the script's template),
# TOOLS_UNINSTALL_OUT (where to write it before it is installed) and
# TOOLS_UNINSTALL_DIR (where to install it, relative to the prefix or
# absolute).
cmake_policy(VERSION 3.25)
if(NOT CMAKE_INSTALL_MANIFEST_FILES)
  message(FATAL_ERROR "nothing installed before the uninstall script")
endif()
# The manifest names each file where it stands once installed; DESTDIR,
# where set, stages it below that.
set(destdir "$ENV{DESTDIR}")
if(IS_ABSOLUTE "${TOOLS_UNINSTALL_DIR}")
  set(installeddir "${TOOLS_UNINSTALL_DIR}")
else()
  set(installeddir "${CMAKE_INSTALL_PREFIX}/${TOOLS_UNINSTALL_DIR}")
endif()
get_filename_component(project "${installeddir}" NAME)

set(TOOLS_INSTALLED "")
set(TOOLS_OWN_DIRS "")
set(owndirs "")
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(SHA256 "${destdir}${path}" hash)
  string(APPEND TOOLS_INSTALLED "  [==[${path}]==] ${hash}\n")
  # The project's own directories (share/doc/NAME, share/NAME) go with
  # their last file; shared ones (bin, share/man/man1) stay.
  get_filename_component(parent "${path}" DIRECTORY)
  get_filename_component(parentname "${parent}" NAME)
  if(parentname STREQUAL project)
    list(APPEND owndirs "${parent}")
  endif()
endforeach()
list(APPEND owndirs "${installeddir}")
list(REMOVE_DUPLICATES owndirs)
foreach(owndir IN LISTS owndirs)
  string(APPEND TOOLS_OWN_DIRS " [==[${owndir}]==]")
endforeach()
set(TOOLS_SCRIPT "${installeddir}/uninstall.cmake")
configure_file("${TOOLS_UNINSTALL_TEMPLATE}" "${TOOLS_UNINSTALL_OUT}" @ONLY)
file(INSTALL DESTINATION "${installeddir}" TYPE FILE FILES "${TOOLS_UNINSTALL_OUT}")
