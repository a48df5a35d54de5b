# The sanitizer build: AddressSanitizer and UBSan on every target. A UBSan
# finding aborts like an ASan one, so a test that meets one fails.
if(TAVRIN_FUZZ)
  message(FATAL_ERROR "TAVRIN_SANITIZE and TAVRIN_FUZZ each want a build directory of their own")
endif()
set(tavrin_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(${tavrin_sanitize_flags})
add_link_options(${tavrin_sanitize_flags})
