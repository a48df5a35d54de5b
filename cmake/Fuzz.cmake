# The fuzz build: every target compiled with AddressSanitizer, UBSan and
# g++'s trace-pc and trace-cmp coverage, linked with libFuzzer's engine from
# compiler-rt (libclang-rt-14-dev). clang 14 cannot compile the code base
# (libstdc++ 12's std::expected needs C++20 concepts it lacks), so the
# project's own compiler builds the targets and a small adapter in
# fuzz/coverage.cpp hands its coverage to the engine.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "TAVRIN_FUZZ builds with g++ (see cmake/Fuzz.cmake)")
endif()

file(GLOB tavrin_fuzzer_candidates "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a")
list(SORT tavrin_fuzzer_candidates)
list(POP_BACK tavrin_fuzzer_candidates TAVRIN_FUZZER_ENGINE)
if(NOT TAVRIN_FUZZER_ENGINE)
  message(FATAL_ERROR "TAVRIN_FUZZ needs libFuzzer's engine: install libclang-rt-14-dev")
endif()
find_program(TAVRIN_OBJCOPY NAMES objcopy llvm-objcopy-14 REQUIRED)

set(tavrin_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(${tavrin_fuzz_flags} -fsanitize-coverage=trace-pc,trace-cmp)
add_link_options(${tavrin_fuzz_flags})
