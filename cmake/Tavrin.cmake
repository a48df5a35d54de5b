# Collects the sources of a library part: every .cpp below DIR except its
# tests/ and benchmarks/ folders.
function(tavrin_collect_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER found EXCLUDE REGEX "/(tests|benchmarks)/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The feature folder NAME below the current folder as the object library
# tavrin_feature_NAME: the toolkit, the core and AppState (tavrin_app_state)
# under it, and the feature libraries it is allowed to include (FEATURES).
# Their objects go into tavrin_app.
function(tavrin_add_feature name)
  cmake_parse_arguments(ARG "" "" "FEATURES" ${ARGN})
  tavrin_collect_sources(sources "${CMAKE_CURRENT_SOURCE_DIR}/${name}")
  add_library(tavrin_feature_${name} OBJECT ${sources})
  tavrin_use_pch(views tavrin_feature_${name})
  target_link_libraries(tavrin_feature_${name} PUBLIC tavrin_app_state tavrin_toolkit tavrin_core)
  foreach(feature IN LISTS ARG_FEATURES)
    target_link_libraries(tavrin_feature_${name} PUBLIC tavrin_feature_${feature})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TAVRIN_FEATURES tavrin_feature_${name})
endfunction()

# One test executable per DIR/*_test.cpp, each test registered with CTest;
# PCH names the precompiled header set they take.
function(tavrin_add_tests dir)
  cmake_parse_arguments(ARG "" "PCH" "LIBS" ${ARGN})
  if(NOT TAVRIN_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS tests)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
      TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    if(ARG_PCH)
      tavrin_use_pch(${ARG_PCH} ${name})
    endif()
  endforeach()
endfunction()

# One benchmark executable per DIR/*_bench.cpp; PCH as for the tests.
function(tavrin_add_benchmarks dir)
  cmake_parse_arguments(ARG "" "PCH" "LIBS" ${ARGN})
  if(NOT TAVRIN_BENCHMARKS)
    return()
  endif()
  file(GLOB benches CONFIGURE_DEPENDS "${dir}/*_bench.cpp")
  foreach(src IN LISTS benches)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
    target_compile_definitions(${name} PRIVATE TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(ARG_PCH)
      tavrin_use_pch(${ARG_PCH} ${name})
    endif()
  endforeach()
endfunction()

# Client-side Wayland protocol code for `target` from XML files (full paths):
# a client header and the interface tables per protocol, under the target's
# binary folder "wayland", which becomes a private include folder.
function(tavrin_wayland_client_protocols target)
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/wayland")
  file(MAKE_DIRECTORY "${generated}")
  foreach(xml ${ARGN})
    get_filename_component(protocol "${xml}" NAME_WE)
    add_custom_command(
      OUTPUT "${generated}/${protocol}-client.h" "${generated}/${protocol}.c"
      COMMAND "${WAYLAND_SCANNER}" client-header "${xml}" "${generated}/${protocol}-client.h"
      COMMAND "${WAYLAND_SCANNER}" private-code "${xml}" "${generated}/${protocol}.c"
      DEPENDS "${xml}" VERBATIM)
    target_sources(${target} PRIVATE "${generated}/${protocol}-client.h" "${generated}/${protocol}.c")
    # The tables are C; the precompiled headers are C++.
    set_source_files_properties("${generated}/${protocol}.c" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
  target_include_directories(${target} PRIVATE "${generated}")
endfunction()
