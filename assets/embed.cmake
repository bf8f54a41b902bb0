# Turns a file into a C++ source with its bytes: cmake -DINPUT=f -DOUTPUT=o -DNAME=n -P embed.cmake
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}.\n#include <cstdint>\n#include <span>\n"
  "namespace assets {\nnamespace {\nconstexpr std::uint8_t Bytes[] = {${bytes}};\n}\n"
  "std::span<const std::uint8_t> ${NAME}() { return Bytes; }\n}\n")
