# Installation like a desktop program: the application, the speech runtime it links (in a
# private library folder found through the program's run path), the stand-in vJoy interface
# library, a desktop entry that registers the "ombrel:" scheme (so sign-in links reach the
# running copy) and the icon. The programs are installed stripped: their debug information is
# hundreds of megabytes and stays in the build tree.
include(GNUInstallDirs)
set(OMBREL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ombrel)

set_target_properties(ombrel PROPERTIES INSTALL_RPATH "$ORIGIN/../${OMBREL_INSTALL_LIBDIR}")
install(TARGETS ombrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vJoyInterface LIBRARY DESTINATION ${OMBREL_INSTALL_LIBDIR})
# The program loads the library at run time; building the program builds it, so that any build
# of the program installs.
add_dependencies(ombrel vJoyInterface)
foreach(installed ${CMAKE_INSTALL_BINDIR}/ombrel ${OMBREL_INSTALL_LIBDIR}/libvJoyInterface.so)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\" COMMAND_ERROR_IS_FATAL ANY)")
endforeach()
install(FILES ${SHERPA_ONNX_LIB_DIR}/libsherpa-onnx-c-api.so ${SHERPA_ONNX_LIB_DIR}/libonnxruntime.so
  DESTINATION ${OMBREL_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ombrel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ombrel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The updater, beside the application, stripped like it.
install(TARGETS ombrel-updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ombrel-updater\" COMMAND_ERROR_IS_FATAL ANY)")

# The shipped models: the voice-activity detector is not a downloadable asset, so it comes with
# the program, where the model locator looks beside an installed executable.
install(FILES ${OMBREL_SILERO_VAD_DIR}/silero_vad_v5.onnx
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ombrel/models/vad RENAME silero_vad.onnx)
