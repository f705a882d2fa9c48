# Turns a binary file into a C++ source that defines a byte array and its size, both with C
# linkage, so the bytes become part of a static library.
#
#   cmake -DINPUT=file.bin -DOUTPUT=file.cpp -DSYMBOL=name -P embed_binary.cmake
#
# defines  extern "C" const unsigned char name[];  extern "C" const std::size_t name_size;

if(NOT INPUT OR NOT OUTPUT OR NOT SYMBOL)
  message(FATAL_ERROR "embed_binary.cmake needs INPUT, OUTPUT and SYMBOL")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
if(byte_count EQUAL 0)
  message(FATAL_ERROR "embed_binary.cmake: ${INPUT} is empty")
endif()

# Sixteen bytes (32 hex digits) a line, then every byte as 0xNN.
string(REGEX REPLACE "(................................)" "\\1\n    " bytes "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${input_name} by embed_binary.cmake; do not edit.
#include <cstddef>

extern \"C\" {
alignas(8) extern const unsigned char ${SYMBOL}[${byte_count}] = {
    ${bytes}
};
extern const std::size_t ${SYMBOL}_size = ${byte_count};
}
")
# Only touch the output when its contents change, so dependants are not rebuilt for nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
