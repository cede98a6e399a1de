# halcyon_cm_bundle(NAME DIR <folder> LIBRARY <target>)
# Lays out a contextual-menu plug-in bundle as PluginInstaller installs it:
# manifest.json, lib/libHalcyonCM.so, bin/halcyon-cm, resources/, the two
# file-manager adapters and the D-Bus service file that starts the host.
#
# The bundle runs from wherever it is installed: it carries the project's
# shared libraries that the host and the plug-in load, and the programs the
# plug-in starts (libexec/halcyon/hdiutil), and its copies find each other
# through $ORIGIN only, never through the build tree. Run as a script
# (cmake -P) this file makes those copies.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DBUNDLE=<folder> -DHOST=<program> -DLIBRARY=<plug-in> -DPROGRAMS=<list> -DBUILD_TREE=<folder>
  set(programs ${HOST} ${PROGRAMS})
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${programs} LIBRARIES ${LIBRARY}
       RESOLVED_DEPENDENCIES_VAR found UNRESOLVED_DEPENDENCIES_VAR missing
       POST_INCLUDE_REGEXES "^${BUILD_TREE}/" POST_EXCLUDE_REGEXES ".*")
  if(missing)
    message(FATAL_ERROR "The plug-in bundle cannot carry what is not found: ${missing}")
  endif()
  # Copies made afresh each time: a library no longer needed does not stay.
  file(REMOVE_RECURSE ${BUNDLE}/lib ${BUNDLE}/bin ${BUNDLE}/libexec)
  file(MAKE_DIRECTORY ${BUNDLE}/lib ${BUNDLE}/bin ${BUNDLE}/libexec/halcyon)

  # A copy whose search path is replaced by one relative to itself; a file
  # that has none needs nothing of the build tree.
  function(carry source target runpath)
    file(COPY_FILE ${source} ${target})
    file(READ_ELF ${target} RUNPATH old_runpath RPATH old_rpath)
    if(old_runpath OR old_rpath)
      file(RPATH_SET FILE ${target} NEW_RPATH ${runpath})
    endif()
  endfunction()
  carry(${LIBRARY} ${BUNDLE}/lib/libHalcyonCM.so "$ORIGIN")
  foreach(library ${found})
    get_filename_component(name ${library} NAME)
    carry(${library} ${BUNDLE}/lib/${name} "$ORIGIN")
  endforeach()
  carry(${HOST} ${BUNDLE}/bin/halcyon-cm "$ORIGIN/../lib")
  foreach(program ${PROGRAMS})
    get_filename_component(name ${program} NAME)
    carry(${program} ${BUNDLE}/libexec/halcyon/${name} "$ORIGIN/../../lib")
  endforeach()
  return()
endif()

set(HALCYON_CM_BUNDLE_FILES ${CMAKE_CURRENT_LIST_DIR}/../platform/cmhost)
set(HALCYON_CM_BUNDLE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(HALCYON_CM_BUNDLE_VERSION 1)

function(halcyon_cm_bundle name)
  cmake_parse_arguments(B "" "DIR;LIBRARY" "" ${ARGN})
  set(files ${HALCYON_CM_BUNDLE_FILES})
  configure_file(${files}/bundle/manifest.json.in ${B_DIR}/manifest.json @ONLY)
  set(nautilus ${B_DIR}/share/nautilus-python/extensions)
  set(thunar ${B_DIR}/share/thunarx-python/extensions)
  set(sources ${files}/adapters/halcyon_cm_core.py ${files}/adapters/halcyon-cm-nautilus.py
              ${files}/adapters/halcyon-cm-thunar.py ${files}/bundle/com.vantor.HalcyonCM.service
              ${files}/bundle/HalcyonCMHelp.html)
  # The disk-image jobs run the private hdiutil.
  set(programs "")
  set(depends ${B_LIBRARY} halcyon-cm ${sources} ${HALCYON_CM_BUNDLE_SCRIPT})
  if(TARGET hdiutil)
    set(programs $<TARGET_FILE:hdiutil>)
    list(APPEND depends hdiutil)
  endif()
  add_custom_target(${name} ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${B_DIR}/resources/HalcyonCMHelp
            ${nautilus} ${thunar} ${B_DIR}/share/dbus-1/services
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=${B_DIR} -DHOST=$<TARGET_FILE:halcyon-cm> -DLIBRARY=$<TARGET_FILE:${B_LIBRARY}>
            -DPROGRAMS=${programs} -DBUILD_TREE=${CMAKE_BINARY_DIR} -P ${HALCYON_CM_BUNDLE_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files}/bundle/HalcyonCMHelp.html ${B_DIR}/resources/HalcyonCMHelp/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files}/adapters/halcyon_cm_core.py ${files}/adapters/halcyon-cm-nautilus.py ${nautilus}/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files}/adapters/halcyon_cm_core.py ${files}/adapters/halcyon-cm-thunar.py ${thunar}/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files}/bundle/com.vantor.HalcyonCM.service ${B_DIR}/share/dbus-1/services/
    DEPENDS ${depends}
    VERBATIM)
endfunction()
