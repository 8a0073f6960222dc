# Installation like a desktop program: the application, the speech runtime it links (found
# through the program's run path), the stand-in vJoy interface library, the shipped models, a
# desktop entry that registers the "ombrel:" scheme (so sign-in links reach the running copy)
# and the icon. The programs are installed stripped: their debug information is hundreds of
# megabytes and stays in the build tree.
#
# Everything the program ships lives in the one folder the program owns (libexec/ombrel): an
# update replaces that folder whole, so a release brings its own runtime, stand-in and models
# with its programs, and a rollback puts the old ones back with the old programs. bin has only
# links to the programs, and the desktop entries name the programs in that folder. (Releases
# before this kept the runtime and the stand-in in lib/ombrel and the models in
# share/ombrel/models; an update leaves those where they are, for the old programs a rollback
# may restore, and the programs of this folder never look there.)
include(GNUInstallDirs)
set(OMBREL_INSTALL_APPDIR libexec/ombrel)

set_target_properties(ombrel PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ombrel RUNTIME DESTINATION ${OMBREL_INSTALL_APPDIR})
install(TARGETS vJoyInterface LIBRARY DESTINATION ${OMBREL_INSTALL_APPDIR})
# The program loads the library at run time; building the program builds it, so that any build
# of the program installs.
add_dependencies(ombrel vJoyInterface)
install(TARGETS ombrel-updater RUNTIME DESTINATION ${OMBREL_INSTALL_APPDIR})
# The Piper program in piper/ beside the application, where the speech service looks for it; it
# finds the ONNX runtime one folder up. Built with the application, so every build can speak
# with its Piper voices.
set_target_properties(ombrel-piper PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS ombrel-piper RUNTIME DESTINATION ${OMBREL_INSTALL_APPDIR}/piper)
add_dependencies(ombrel ombrel-piper)
foreach(installed ${OMBREL_INSTALL_APPDIR}/ombrel ${OMBREL_INSTALL_APPDIR}/ombrel-updater
                  ${OMBREL_INSTALL_APPDIR}/piper/piper ${OMBREL_INSTALL_APPDIR}/libvJoyInterface.so)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\" COMMAND_ERROR_IS_FATAL ANY)")
endforeach()
# Signed as they are installed (stripping changed their bytes): the updater checks both before
# it trusts or starts them.
foreach(pair "ombrel|Ombrel Application" "ombrel-updater|Ombrel Updater")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 program)
  list(GET parts 1 role)
  install(CODE "execute_process(COMMAND \"$<TARGET_FILE:ombrel-sign-artifact>\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${OMBREL_INSTALL_APPDIR}/${program}\" \"${role}\" \"${PROJECT_VERSION}\"
    \"${OMBREL_INSTALL_SIGNING_CERT}\" \"${OMBREL_INSTALL_SIGNING_KEY}\" COMMAND_ERROR_IS_FATAL ANY)")
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${OMBREL_INSTALL_APPDIR}/${program}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)")
endforeach()
add_dependencies(ombrel ombrel-sign-artifact)
install(FILES ${SHERPA_ONNX_LIB_DIR}/libsherpa-onnx-c-api.so ${SHERPA_ONNX_LIB_DIR}/libonnxruntime.so
  DESTINATION ${OMBREL_INSTALL_APPDIR})
# The desktop entry names the installed program by its full path.
install(CODE "file(READ \"${PROJECT_SOURCE_DIR}/packaging/ombrel.desktop\" entry)
  string(REPLACE \"Exec=ombrel \" \"Exec=\${CMAKE_INSTALL_PREFIX}/${OMBREL_INSTALL_APPDIR}/ombrel \" entry \"\${entry}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/ombrel.desktop\" \"\${entry}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/ombrel.desktop\")")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ombrel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The shipped models: the voice-activity detector is not a downloadable asset, so it comes with
# the program, in "models" beside it, where the model locator looks first.
install(FILES ${OMBREL_SILERO_VAD_DIR}/silero_vad_v5.onnx
  DESTINATION ${OMBREL_INSTALL_APPDIR}/models/vad RENAME silero_vad.onnx)

# The program the elevation prompt names for an update (libexec/ombrel-installer, outside the
# program folder, so an update keeps it): it starts only a signed installer handed to it. And the
# polkit action for that path, whose message names the installer. polkit reads its actions from
# /usr/share/polkit-1/actions: installed under another prefix, the action is linked there by the
# administrator (without it the prompt names the sealed copy's descriptor).
install(PROGRAMS $<TARGET_FILE:ombrel-installer-gate> DESTINATION libexec RENAME ombrel-installer)
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/libexec/ombrel-installer\" COMMAND_ERROR_IS_FATAL ANY)
  set(OMBREL_ELEVATED_INSTALLER \"\${CMAKE_INSTALL_PREFIX}/libexec/ombrel-installer\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/com.halvorn.ombrel.install-update.policy.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/com.halvorn.ombrel.install-update.policy\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/com.halvorn.ombrel.install-update.policy\")")
add_dependencies(ombrel ombrel-installer-gate)
