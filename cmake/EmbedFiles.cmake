# Files compiled into the program as byte arrays: each becomes a
# `const std::span<const unsigned char>` in a generated source file, written
# again whenever the file changes.
function(tavrin_embed_files out_var)
  cmake_parse_arguments(EMBED "" "NAMESPACE;NAME" "FILES;SYMBOLS" ${ARGN})
  set(body "")
  foreach(file symbol IN ZIP_LISTS EMBED_FILES EMBED_SYMBOLS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body
      "const unsigned char ${symbol}_bytes[] = {\n    ${bytes}\n};\n"
      "}  // namespace\n"
      "extern const std::span<const unsigned char> ${symbol};\n"
      "const std::span<const unsigned char> ${symbol}(${symbol}_bytes);\n"
      "namespace {\n")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${EMBED_NAME}.cpp")
  set(names "")
  foreach(file IN LISTS EMBED_FILES)
    get_filename_component(name "${file}" NAME)
    list(APPEND names "${name}")
  endforeach()
  list(JOIN names ", " names)
  file(WRITE "${out}.in"
    "// Generated at build time from ${names}; do not edit.\n"
    "#include <span>\n"
    "namespace ${EMBED_NAMESPACE} {\n"
    "namespace {\n"
    "${body}"
    "}  // namespace\n"
    "}  // namespace ${EMBED_NAMESPACE}\n")
  configure_file("${out}.in" "${out}" COPYONLY)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
