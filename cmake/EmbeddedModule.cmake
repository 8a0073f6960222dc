# A shared library built into the program as bytes and loaded only when it is needed
# (platform/embedded_module.h), for a large dependency that one feature alone uses.
# ombrel_embedded_module(<name> SOURCES <files...> HEADER <include> NAMESPACE <ns> DEPS <targets...>)
# builds the module ombrel_<name>_module (only its C entries exported) and the static library
# ombrel_<name>_module_bytes whose <ns>::EmbeddedModule(), declared in HEADER, returns its bytes
# without debug information.
function(ombrel_embedded_module name)
  cmake_parse_arguments(M "" "HEADER;NAMESPACE" "SOURCES;DEPS" ${ARGN})
  set(module ombrel_${name}_module)
  add_library(${module} MODULE ${M_SOURCES})
  set_target_properties(${module} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${module} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${module} PRIVATE ${M_DEPS})
  ombrel_warnings(${module})
  set(stripped ${PROJECT_BINARY_DIR}/generated/${module}.so)
  set(bytes_cpp ${PROJECT_BINARY_DIR}/generated/${name}_module_bytes.cpp)
  add_custom_command(OUTPUT ${bytes_cpp}
    COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${module}> ${stripped}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${stripped} -DOUTPUT=${bytes_cpp} -DHEADER=${M_HEADER}
      -DNAMESPACE=${M_NAMESPACE} -DFUNCTION=EmbeddedModule -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${module} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding the ${name} module")
  add_library(${module}_bytes STATIC ${bytes_cpp})
  target_include_directories(${module}_bytes PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
