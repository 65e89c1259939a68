// Files for the tests of the loader and of the command line, which must give
// the same answers for the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sim::test_files {

// A fresh, empty directory of its own under the system's temporary directory.
std::filesystem::path make_temp_dir();

// The whole content of a file.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// One Intel HEX record with its checksum and line end, e.g.
// intel_hex_record(0x00, 0x0100, {1, 2}) is ":020100000102FA\n".
std::string intel_hex_record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data);

// Writes the files the loader refuses into `dir` and calls `check` with each
// file's label, its path and a part of the one-line message it must get.
void for_each_bad_image(const std::filesystem::path& dir,
                        const std::function<void(const std::string& label, const std::filesystem::path& path,
                                                 const std::string& problem)>& check);

}  // namespace sim::test_files
