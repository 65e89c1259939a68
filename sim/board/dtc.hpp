// Compiling a board file in devicetree source: the C preprocessor, then dtc,
// each run without a shell in a private temporary folder that also holds the
// chip's include and the bindings header, their output bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The blob of the board file at `path`. Throws BoardError: a missing cpp or
// dtc, or the first error the compilers report, as one line with the file
// and line.
std::vector<std::uint8_t> compile_board_source(const std::filesystem::path& path);

struct CompilerError {
    bool located;      // text starts with "FILE:LINE: "
    std::string text;
};
// The compilers' diagnostics as one line: "FILE:LINE: what", from the first
// located error ("FILE:L.C-C: ERROR (check): node: what", "Error: FILE:L.C-C
// syntax error", "FILE:L:C: fatal error: what"); `temporary` (the private
// folder) is shown as "<boardsim>".
CompilerError first_error(std::string_view diagnostics, const std::string& temporary);

}  // namespace sim
