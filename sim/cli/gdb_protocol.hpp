// The text of gdb's remote serial protocol: packet checksums, hex numbers
// and hex-encoded bytes, and the target's words as they travel (their bytes
// in target order, little-endian).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boardsim::rsp {

std::uint8_t checksum(std::string_view payload);

// A hex number that is the whole of `hex`; nullopt for anything else.
std::optional<std::uint32_t> parse_number(std::string_view hex);
// "a<separator>b" as two hex numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_pair(std::string_view text, char separator);

std::string to_hex(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// Text as the hex of its bytes (console output, monitor replies).
std::string hex_text(std::string_view text);

void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t value);
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at);
std::string word_to_hex(std::uint32_t value);
std::optional<std::uint32_t> word_from_hex(std::string_view text);

}  // namespace boardsim::rsp
