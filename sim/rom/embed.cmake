# Turns the ROM stand-in's ELF file into a C++ byte array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],){16}" "\\0\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from the ROM stand-in's ELF image; do not edit.
#include <cstddef>
#include <cstdint>
namespace sim {
extern const std::uint8_t kRomImage[] = {
    ${bytes}
};
extern const std::size_t kRomImageSize = ${byte_count};
}  // namespace sim
")
