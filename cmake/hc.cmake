# Helpers that keep each subsystem's CMakeLists.txt to a few lines.
#
# Sources are gathered per folder: foo.cc is library code, foo_test.cc a test,
# foo_linux.cc / foo_darwin.cc only build on that platform.

function(hc_platform_filter out)
  set(kept)
  foreach(f ${ARGN})
    if(f MATCHES "_linux\\.cc$" AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
      continue()
    endif()
    if(f MATCHES "_darwin\\.cc$" AND NOT APPLE)
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# hc_library(NAME [DEPS lib...] [EXCLUDE file...])
function(hc_library name)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cc$")
  foreach(e ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${e})
  endforeach()
  hc_platform_filter(srcs ${srcs})
  if(NOT srcs)
    # A subsystem that has no code yet still links cleanly.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# hc_tests(NAME [DEPS lib...]): one gtest binary from every *_test.cc here.
function(hc_tests name)
  cmake_parse_arguments(A "" "" "DEPS;LABELS" ${ARGN})
  if(NOT HC_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  hc_platform_filter(srcs ${srcs})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} hc_testing)
  target_compile_definitions(${name} PRIVATE
    HC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    HC_BINARY_DIR="${PROJECT_BINARY_DIR}"
    HC_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  set(labels unit)
  if(A_LABELS)
    set(labels ${A_LABELS})
  endif()
  hc_discover_tests(${name} LABELS ${labels} TIMEOUT 300)
endfunction()

# hc_discover_tests(TARGET LABELS label... TIMEOUT seconds): one CTest test
# per GoogleTest case. A cross-built binary cannot run on the build machine,
# so there the cases are listed when the tests run instead of at build time.
function(hc_discover_tests target)
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS" ${ARGN})
  set(mode)
  if(CMAKE_CROSSCOMPILING)
    set(mode DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    ${mode}
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()
