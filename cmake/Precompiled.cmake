# Precompiled headers: the standard library and third-party headers that
# most units parse (they are over nine tenths of a unit's preprocessed text),
# compiled once per flag set and shared. Only outside headers go in, so an
# edit to the project's own headers never rebuilds one. A header in a set
# still costs each user the templates it instantiates at the end of the
# unit: nlohmann/json.hpp (about a second) is left to the units that include
# it, and Qt to the framework, the toolkit and the interface tests.
#
# g++ takes a precompiled header only when it was made with the same -fPIC or
# -fPIE and with no macro the user lacks, so each set is made by a small
# object library of its own (tavrin_pch_<set>) that has just the flags all
# of its users share; the users take it with REUSE_FROM. -Winvalid-pch,
# which CMake adds and -Werror turns into an error, catches a user that no
# longer matches.
option(TAVRIN_PCH "Precompile the common third-party headers" ON)

# ccache caches units that use a precompiled header only when told that the
# header's macros and __TIME__ need not be checked, and, for g++, when the
# preprocessed text names the header (-fpch-preprocess).
if(TAVRIN_PCH AND CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endif()

set(tavrin_pch_std
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <coroutine> <cstddef>
  <cstdint> <cstdlib> <cstring> <deque> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <span> <string> <string_view> <thread> <typeindex> <unordered_map>
  <utility> <variant> <vector>)
set(tavrin_pch_engine
  <fmt/format.h> <spdlog/logger.h> <nlohmann/json_fwd.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/bind_cancellation_slot.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/ssl/context.hpp> <boost/asio/strand.hpp> <boost/asio/thread_pool.hpp>)
set(tavrin_pch_qt <QGuiApplication> <QImage>)
set(tavrin_pch_test <fstream> <gtest/gtest.h>)

# The set NAME: an object library linking LIBS that precompiles HEADERS
# (C++ units only; the generated Wayland tables are C). PIE makes it for
# executables that Qt does not already turn to -fPIC.
function(tavrin_pch_set name)
  cmake_parse_arguments(ARG "PIE" "" "LIBS;HEADERS" ${ARGN})
  if(NOT TAVRIN_PCH)
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "// Makes the precompiled header ${name}.\n")
  endif()
  add_library(tavrin_pch_${name} OBJECT "${source}")
  target_link_libraries(tavrin_pch_${name} PRIVATE ${ARG_LIBS})
  if(ARG_PIE)
    set_target_properties(tavrin_pch_${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(tavrin_pch_${name} PRIVATE -fPIE)
  endif()
  list(TRANSFORM ARG_HEADERS PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM ARG_HEADERS APPEND ">")
  target_precompile_headers(tavrin_pch_${name} PRIVATE ${ARG_HEADERS})
endfunction()

# TARGETS take the precompiled header of the set NAME.
function(tavrin_use_pch name)
  if(NOT TARGET tavrin_pch_${name})
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM tavrin_pch_${name})
  endforeach()
endfunction()

# Libraries (-fPIC): the interface's framework and toolkit (Qt, no engine),
# the engine, the fixtures, and the interface's views over the engine.
tavrin_pch_set(qt LIBS tavrin_deps_qt HEADERS ${tavrin_pch_std} ${tavrin_pch_qt})
tavrin_pch_set(engine LIBS tavrin_deps_engine HEADERS ${tavrin_pch_std} ${tavrin_pch_engine})
tavrin_pch_set(views LIBS tavrin_deps_engine tavrin_deps_qt HEADERS ${tavrin_pch_std} ${tavrin_pch_engine})
# Tests (with gtest) and benchmarks (without: its `testing` namespace would
# clash with the fixtures'): the engine's are -fPIE, the interface's -fPIC
# through Qt, so the interface's benchmarks share the views' set.
if(TAVRIN_TESTS)
  tavrin_pch_set(engine_tests PIE LIBS tavrin_deps_engine GTest::gtest
    HEADERS ${tavrin_pch_std} ${tavrin_pch_engine} ${tavrin_pch_test})
  tavrin_pch_set(views_tests LIBS tavrin_deps_engine tavrin_deps_qt GTest::gtest
    HEADERS ${tavrin_pch_std} ${tavrin_pch_engine} ${tavrin_pch_qt} ${tavrin_pch_test})
  if(TAVRIN_BENCHMARKS)
    tavrin_pch_set(engine_benchmarks PIE LIBS tavrin_deps_engine HEADERS ${tavrin_pch_std} ${tavrin_pch_engine})
  endif()
endif()
