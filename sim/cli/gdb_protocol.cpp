#include "cli/gdb_protocol.hpp"

#include <charconv>

#include <fmt/format.h>

namespace boardsim::rsp {

std::uint8_t checksum(std::string_view payload)
{
    std::uint8_t sum = 0;
    for (char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return sum;
}

std::optional<std::uint32_t> parse_number(std::string_view hex)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (hex.empty() || error != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
    return value;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_pair(std::string_view text, char separator)
{
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    const auto first = parse_number(text.substr(0, at));
    const auto second = parse_number(text.substr(at + 1));
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
}

std::string to_hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    text.reserve(2 * bytes.size());
    for (std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text)
{
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = parse_number(text.substr(i, 2));
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

std::string hex_text(std::string_view text) { return to_hex(std::vector<std::uint8_t>(text.begin(), text.end())); }

void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (unsigned lane = 0; lane < 4; ++lane) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * lane)));
}

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (unsigned lane = 0; lane < 4; ++lane) value |= std::uint32_t{bytes[at + lane]} << (8 * lane);
    return value;
}

std::string word_to_hex(std::uint32_t value)
{
    std::vector<std::uint8_t> bytes;
    append_word(bytes, value);
    return to_hex(bytes);
}

std::optional<std::uint32_t> word_from_hex(std::string_view text)
{
    const auto bytes = from_hex(text);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    return word_at(*bytes, 0);
}

}  // namespace boardsim::rsp
