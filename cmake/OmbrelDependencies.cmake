# Installed dependencies (scripts/setup) and the npm-delivered speech runtime in third_party/.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ESPEAK REQUIRED IMPORTED_TARGET espeak-ng)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)

set(OMBREL_THIRD_PARTY ${PROJECT_SOURCE_DIR}/third_party)
set(SHERPA_ONNX_LIB_DIR ${OMBREL_THIRD_PARTY}/sherpa-onnx/lib)
if(NOT EXISTS ${SHERPA_ONNX_LIB_DIR}/libsherpa-onnx-c-api.so)
  message(FATAL_ERROR "sherpa-onnx runtime missing in ${SHERPA_ONNX_LIB_DIR}: run scripts/setup")
endif()
add_library(sherpa_onnx_c_api SHARED IMPORTED GLOBAL)
set_target_properties(sherpa_onnx_c_api PROPERTIES
  IMPORTED_LOCATION ${SHERPA_ONNX_LIB_DIR}/libsherpa-onnx-c-api.so
  IMPORTED_NO_SONAME ON)
# The ONNX runtime that ships with it, linked directly by the Piper program.
add_library(onnxruntime_c_api SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime_c_api PROPERTIES
  IMPORTED_LOCATION ${SHERPA_ONNX_LIB_DIR}/libonnxruntime.so)
# The runtime is found beside the build's programs through their run path.
set(CMAKE_BUILD_RPATH ${SHERPA_ONNX_LIB_DIR})
set(OMBREL_SILERO_VAD_DIR ${OMBREL_THIRD_PARTY}/silero-vad)
