# One static library per package: every .cpp beside its header in the package folder.
# Usage: ombrel_package(<name> DIR <folder under src> DEPS <targets...>)
function(ombrel_package name)
  cmake_parse_arguments(P "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${P_DIR}/*.cpp)
  if(NOT sources)
    # A package whose code is still to come: its headers only.
    add_library(ombrel_${name} INTERFACE)
    target_include_directories(ombrel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ombrel_${name} INTERFACE ${P_DEPS})
    return()
  endif()
  add_library(ombrel_${name} STATIC ${sources})
  target_include_directories(ombrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ombrel_${name} PUBLIC ${P_DEPS})
  ombrel_warnings(ombrel_${name})
endfunction()

function(ombrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# One test program per package: every *_test.cpp in the folder under tests/.
# Usage: ombrel_tests(<name> DIR <folder under tests> DEPS <targets...>)
function(ombrel_tests name)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${T_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} ombrel_testing GTest::gmock_main)
  target_compile_definitions(${name}_tests PRIVATE
    OMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OMBREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  ombrel_warnings(${name}_tests)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "OMBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
