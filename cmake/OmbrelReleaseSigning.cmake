# Release signing of our own artefacts. The signing certificate and key are build settings; left
# empty, the build makes a test CA and a test signing key of its own (in release-signing/), signs
# with those, and trusts that CA. A release build names the release key, its trust store and the
# maker's identity usages instead.
set(OMBREL_RELEASE_SIGNING_CERT "" CACHE FILEPATH "certificate that signs release artefacts")
set(OMBREL_RELEASE_SIGNING_KEY "" CACHE FILEPATH "private key that signs release artefacts")
set(OMBREL_RELEASE_TRUST_STORE "" CACHE FILEPATH "PEM roots the updater trusts for release files")
set(OMBREL_RELEASE_CRL "" CACHE FILEPATH "PEM revocation list checked for release signers (optional)")
set(OMBREL_RELEASE_SIGNER_IDENTITY_EKUS "1.3.6.1.4.1.311.97.990.1" CACHE STRING
  "the maker's identity EKUs, comma-separated")
set(OMBREL_REQUIRE_SIGNED_RELEASE_ARTIFACTS "true" CACHE STRING "check release signatures")
option(OMBREL_DEVELOPMENT_BUILD "a development build (may turn signature checks off)" ON)
if(NOT OMBREL_DEVELOPMENT_BUILD AND NOT OMBREL_REQUIRE_SIGNED_RELEASE_ARTIFACTS)
  message(FATAL_ERROR "release builds require signed release artifacts")
endif()

set(signing_dir ${PROJECT_BINARY_DIR}/release-signing)
if(OMBREL_RELEASE_SIGNING_CERT STREQUAL "")
  set(cert ${signing_dir}/signer.pem)
  set(key ${signing_dir}/signer.key)
  set(trust ${signing_dir}/ca.pem)
  add_custom_command(OUTPUT ${cert} ${key} ${trust}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${signing_dir}
    COMMAND openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650
            -subj "/CN=Ombrel Test Release CA" -addext "basicConstraints=critical,CA:TRUE"
            -addext "keyUsage=critical,keyCertSign,cRLSign"
    COMMAND openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Ombrel Test Signer"
    COMMAND ${CMAKE_COMMAND} -E echo "extendedKeyUsage=codeSigning,1.3.6.1.4.1.311.97.1.0,${OMBREL_RELEASE_SIGNER_IDENTITY_EKUS}" > signer.ext
    COMMAND openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem
            -days 3650 -extfile signer.ext
    WORKING_DIRECTORY ${signing_dir} VERBATIM)
else()
  set(cert ${OMBREL_RELEASE_SIGNING_CERT})
  set(key ${OMBREL_RELEASE_SIGNING_KEY})
  set(trust ${OMBREL_RELEASE_TRUST_STORE})
endif()
# The install rules sign the installed programs again once they are stripped.
set(OMBREL_INSTALL_SIGNING_CERT ${cert} CACHE INTERNAL "")
set(OMBREL_INSTALL_SIGNING_KEY ${key} CACHE INTERNAL "")
if(OMBREL_RELEASE_TRUST_STORE STREQUAL "")
  set(OMBREL_RELEASE_TRUST_STORE_EFFECTIVE ${trust})
else()
  set(OMBREL_RELEASE_TRUST_STORE_EFFECTIVE ${OMBREL_RELEASE_TRUST_STORE})
endif()

set(policy_defs
  OMBREL_RELEASE_TRUST_STORE="${OMBREL_RELEASE_TRUST_STORE_EFFECTIVE}"
  OMBREL_RELEASE_CRL="${OMBREL_RELEASE_CRL}"
  OMBREL_RELEASE_SIGNER_IDENTITY_EKUS="${OMBREL_RELEASE_SIGNER_IDENTITY_EKUS}"
  OMBREL_REQUIRE_SIGNED_RELEASE_ARTIFACTS="${OMBREL_REQUIRE_SIGNED_RELEASE_ARTIFACTS}")
if(OMBREL_DEVELOPMENT_BUILD)
  list(APPEND policy_defs OMBREL_DEVELOPMENT_BUILD=1)
endif()
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/update/release/signature_policy.cpp PROPERTIES
  COMPILE_DEFINITIONS "${policy_defs}")
# The maker's company name: signed into our artefacts and required of every release file.
set(OMBREL_MAKER_COMPANY_NAME "Halvorn Ltd" CACHE STRING "the maker's company name in release files")
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/update/release/artifact_identity.cpp PROPERTIES
  COMPILE_DEFINITIONS OMBREL_MAKER_COMPANY_NAME="${OMBREL_MAKER_COMPANY_NAME}")

add_executable(ombrel-sign-artifact ${PROJECT_SOURCE_DIR}/src/updater/sign_artifact.cpp)
target_link_libraries(ombrel-sign-artifact PRIVATE ombrel_update)
ombrel_warnings(ombrel-sign-artifact)

# The signatures beside the built programs: bin/<program>.sig.
set(signed_outputs)
foreach(pair "ombrel|Ombrel Application" "ombrel-updater|Ombrel Updater" "ombrel-installer|Ombrel Installer")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 program)
  list(GET parts 1 role)
  set(sig ${PROJECT_BINARY_DIR}/bin/${program}.sig)
  add_custom_command(OUTPUT ${sig}
    COMMAND ombrel-sign-artifact $<TARGET_FILE:${program}> "${role}" "${PROJECT_VERSION}" ${cert} ${key}
    DEPENDS ${program} ombrel-sign-artifact ${cert} ${key} VERBATIM)
  list(APPEND signed_outputs ${sig})
endforeach()
add_custom_target(ombrel_signed_artifacts ALL DEPENDS ${signed_outputs})

# The release installer: one signed file, the installer program with its payload appended: the
# whole program folder as an install lays it out (the application and the updater stripped, each
# signed again as stripped, the speech runtime, the vJoy stand-in and the shipped models). Built
# on request only (`--target ombrel_release_installer`): the application is large and every
# build need not copy it.
add_executable(ombrel-pack-installer ${PROJECT_SOURCE_DIR}/src/installer/pack_installer.cpp)
target_link_libraries(ombrel-pack-installer PRIVATE ombrel_update)
ombrel_warnings(ombrel-pack-installer)
set(release_dir ${PROJECT_BINARY_DIR}/release)
set(release_installer ${release_dir}/ombrel-installer)
add_custom_command(OUTPUT ${release_installer} ${release_installer}.sig
  COMMAND ${CMAKE_COMMAND} -E make_directory ${release_dir}/payload
  COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${release_dir}/payload/ombrel $<TARGET_FILE:ombrel>
  COMMAND ${CMAKE_COMMAND} -DFILE=${release_dir}/payload/ombrel -P ${PROJECT_SOURCE_DIR}/cmake/ReleaseRunPath.cmake
  COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${release_dir}/payload/ombrel-updater $<TARGET_FILE:ombrel-updater>
  COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${release_dir}/payload/libvJoyInterface.so $<TARGET_FILE:vJoyInterface>
  COMMAND ${CMAKE_COMMAND} -E make_directory ${release_dir}/payload/piper
  COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${release_dir}/payload/piper/piper $<TARGET_FILE:ombrel-piper>
  COMMAND ${CMAKE_COMMAND} -DFILE=${release_dir}/payload/piper/piper -DRUNPATH=$ORIGIN/.. -P ${PROJECT_SOURCE_DIR}/cmake/ReleaseRunPath.cmake
  COMMAND ombrel-sign-artifact ${release_dir}/payload/ombrel "Ombrel Application" "${PROJECT_VERSION}" ${cert} ${key}
  COMMAND ombrel-sign-artifact ${release_dir}/payload/ombrel-updater "Ombrel Updater" "${PROJECT_VERSION}" ${cert} ${key}
  COMMAND ombrel-pack-installer $<TARGET_FILE:ombrel-installer> ${release_installer}
          ombrel=${release_dir}/payload/ombrel ombrel.sig=${release_dir}/payload/ombrel.sig
          ombrel-updater=${release_dir}/payload/ombrel-updater
          ombrel-updater.sig=${release_dir}/payload/ombrel-updater.sig
          libsherpa-onnx-c-api.so=${SHERPA_ONNX_LIB_DIR}/libsherpa-onnx-c-api.so
          libonnxruntime.so=${SHERPA_ONNX_LIB_DIR}/libonnxruntime.so
          libvJoyInterface.so=${release_dir}/payload/libvJoyInterface.so
          piper/piper=${release_dir}/payload/piper/piper
          models/vad/silero_vad.onnx=${OMBREL_SILERO_VAD_DIR}/silero_vad_v5.onnx
  COMMAND ombrel-sign-artifact ${release_installer} "Ombrel Installer" "${PROJECT_VERSION}" ${cert} ${key}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${release_dir}/payload
  DEPENDS ombrel ombrel-updater ombrel-piper ombrel-installer ombrel-pack-installer ombrel-sign-artifact vJoyInterface
          ${PROJECT_SOURCE_DIR}/cmake/ReleaseRunPath.cmake ${cert} ${key} VERBATIM)
add_custom_target(ombrel_release_installer DEPENDS ${release_installer})
