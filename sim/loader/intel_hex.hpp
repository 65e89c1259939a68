// Intel HEX images, as `objcopy -O ihex` writes them: lines of
// ":LLAAAATT<data>CC" records, each with its byte count, 16-bit address,
// type and checksum. Data records (00) are placed with the extended segment
// (02) or extended linear (04) address in force; the start address records
// (03, 05) are read and ignored, since the core boots from the vector table
// at address 0; the end-of-file record (01) ends the file.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "loader/image.hpp"

namespace sim {

// Whether a file that starts with these bytes is meant as Intel HEX: its
// first record mark, ':', at its very start.
bool looks_like_intel_hex(std::span<const std::uint8_t> start);

// The data of an Intel HEX file as segments, one for each run of adjacent
// bytes, each inside one of `regions`. Whatever is wrong is an ImageError
// with one line naming the file, the line and the problem ("origin: line 12:
// the checksum is 0x3e, the record's bytes need 0x3f").
std::vector<Segment> read_intel_hex(std::string_view text, std::string_view origin,
                                    std::span<const LoadRegion> regions);

}  // namespace sim
