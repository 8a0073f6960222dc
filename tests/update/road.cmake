# The silent update road as root: an updater and the release installer built for a private
# installation under the build folder, the updater signed like a release (the test packs and
# signs the installer with its release), and the elevation prompt's stand-ins.
set(road_dir ${PROJECT_BINARY_DIR}/update-road)
add_executable(update_road_updater ${PROJECT_SOURCE_DIR}/src/updater/main.cpp
  ${PROJECT_SOURCE_DIR}/src/update/durable/locations.cpp)
target_include_directories(update_road_updater PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(update_road_updater PRIVATE ombrel_update)
# Its product API is a loopback server the console test runs, on a port of this build folder's.
string(SHA1 road_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${road_hash}" 0 4 road_hash)
math(EXPR road_api_port "0x${road_hash} % 20000 + 30000")
target_compile_definitions(update_road_updater PRIVATE
  OMBREL_INSTALL_PREFIX="${road_dir}/prefix" OMBREL_UPDATER_STATE_ROOT="${road_dir}/state"
  OMBREL_API_BASE_URL="http://127.0.0.1:${road_api_port}" OMBREL_ELEVATION_PROGRAM="${road_dir}/sbin/pkexec")
set_target_properties(update_road_updater PROPERTIES OUTPUT_NAME ombrel-updater
  RUNTIME_OUTPUT_DIRECTORY ${road_dir}/bin)
add_dependencies(update_road_updater ombrel_signed_artifacts)
add_custom_command(TARGET update_road_updater POST_BUILD
  COMMAND ombrel-sign-artifact $<TARGET_FILE:update_road_updater> "Ombrel Updater" "${PROJECT_VERSION}"
          ${signer_cert} ${signer_key} VERBATIM)
add_executable(update_road_pkexec update/road_pkexec.cpp)
add_executable(update_road_pkexec_as_root update/road_pkexec.cpp)
target_compile_definitions(update_road_pkexec_as_root PRIVATE OMBREL_ROAD_PKEXEC_AS_ROOT=1)
add_executable(update_road_installer ${PROJECT_SOURCE_DIR}/src/installer/main.cpp
  ${PROJECT_SOURCE_DIR}/src/installer/installer.cpp ${PROJECT_SOURCE_DIR}/src/update/durable/locations.cpp)
target_include_directories(update_road_installer PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(update_road_installer PRIVATE ombrel_update)
target_compile_definitions(update_road_installer PRIVATE OMBREL_VERSION="${PROJECT_VERSION}"
  OMBREL_INSTALL_PREFIX="${road_dir}/prefix" OMBREL_UPDATER_STATE_ROOT="${road_dir}/state")
set_target_properties(update_road_installer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${road_dir}/bin
  OUTPUT_NAME ombrel-road-installer)
add_dependencies(update_tests update_road_updater update_road_pkexec update_road_pkexec_as_root update_road_installer)
target_compile_definitions(update_tests PRIVATE
  OMBREL_ROAD_DIR="${road_dir}" OMBREL_ROAD_API_PORT=${road_api_port}
  OMBREL_ROAD_UPDATER="$<TARGET_FILE:update_road_updater>"
  OMBREL_ROAD_PKEXEC="$<TARGET_FILE:update_road_pkexec>"
  OMBREL_ROAD_PKEXEC_AS_ROOT="$<TARGET_FILE:update_road_pkexec_as_root>"
  OMBREL_ROAD_INSTALLER="$<TARGET_FILE:update_road_installer>"
  OMBREL_ROAD_SIGNER_CERT="${signer_cert}" OMBREL_ROAD_SIGNER_KEY="${signer_key}")
# The installed application on a user's own update road: the application's update service over
# this road's installation and elevation prompt.
add_executable(update_road_application update/fake_interactive_application.cpp
  ${PROJECT_SOURCE_DIR}/src/update/durable/locations.cpp)
target_include_directories(update_road_application PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(update_road_application PRIVATE ombrel_appupdate ombrel_update PkgConfig::X11)
target_compile_definitions(update_road_application PRIVATE
  OMBREL_INSTALL_PREFIX="${road_dir}/prefix" OMBREL_UPDATER_STATE_ROOT="${road_dir}/state"
  OMBREL_ELEVATION_PROGRAM="${road_dir}/sbin/pkexec" OMBREL_ROAD_UPDATE_FILE="${road_dir}/home/update")
add_dependencies(update_tests update_road_application)
target_compile_definitions(update_tests PRIVATE OMBREL_ROAD_APPLICATION="$<TARGET_FILE:update_road_application>")
