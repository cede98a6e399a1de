# halcyon_cm_bundle(NAME DIR <folder> LIBRARY <target>)
# Lays out a contextual-menu plug-in bundle as PluginInstaller installs it:
# manifest.json, lib/libHalcyonCM.so, bin/halcyon-cm, resources/, the two
# file-manager adapters and the D-Bus service file that starts the host.
set(HALCYON_CM_BUNDLE_FILES ${CMAKE_CURRENT_LIST_DIR}/../platform/cmhost)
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
  add_custom_target(${name} ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${B_DIR}/lib ${B_DIR}/bin ${B_DIR}/resources/HalcyonCMHelp
            ${nautilus} ${thunar} ${B_DIR}/share/dbus-1/services
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${B_LIBRARY}> ${B_DIR}/lib/libHalcyonCM.so
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:halcyon-cm> ${B_DIR}/bin/halcyon-cm
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files}/bundle/HalcyonCMHelp.html ${B_DIR}/resources/HalcyonCMHelp/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files}/adapters/halcyon_cm_core.py ${files}/adapters/halcyon-cm-nautilus.py ${nautilus}/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files}/adapters/halcyon_cm_core.py ${files}/adapters/halcyon-cm-thunar.py ${thunar}/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files}/bundle/com.vantor.HalcyonCM.service ${B_DIR}/share/dbus-1/services/
    DEPENDS ${B_LIBRARY} halcyon-cm ${sources}
    VERBATIM)
endfunction()
