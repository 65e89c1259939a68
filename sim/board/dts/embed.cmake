# Turns the built-in board's blob and the files a user's board file may
# include (the chip and the bindings header) into C++ byte arrays.
# -DOUTPUT=file.cpp -DFILES="symbol=path;symbol=path"
set(body "")
foreach(entry ${FILES})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 symbol)
  list(GET pair 1 path)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],){16}" "\\0\n    " bytes "${bytes}")
  string(APPEND body "extern const std::uint8_t ${symbol}[] = {\n    ${bytes}\n};\n"
                     "extern const std::size_t ${symbol}Size = ${byte_count};\n")
endforeach()
file(WRITE ${OUTPUT}.new
"// Generated from the board description files; do not edit.
#include <cstddef>
#include <cstdint>
namespace sim {
${body}}  // namespace sim
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
