#include "harness/console_pattern.hpp"

#include <re2/re2.h>

#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::size_t kQuoted = 60;  // bytes of a pattern, or of RE2's complaint, quoted in a message

// Text for a one-line message in ASCII: other bytes as escapes, long text cut.
std::string printable(std::string_view text)
{
    std::string shown;
    for (const char byte : text.substr(0, kQuoted)) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code >= 0x7F) shown += fmt::format("\\x{:02X}", code);
        else shown.push_back(byte);
    }
    if (text.size() > kQuoted) shown += "...";
    return shown;
}

[[noreturn]] void refuse(std::string_view pattern, std::string_view why)
{
    const std::string size = pattern.size() > kQuoted ? fmt::format(" ({} bytes)", pattern.size()) : "";
    throw std::invalid_argument(
        fmt::format("'{}'{} is not a regular expression: {}", printable(pattern), size, printable(why)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The counts of a repetition "{n}", "{n,}" or "{n,m}" at `at` (the brace), if
// it is one: the larger count, saturated past what any limit needs.
std::optional<unsigned long> repetition_at(std::string_view pattern, std::size_t at)
{
    unsigned long largest = 0;
    std::size_t i = at + 1;
    for (int part = 0; part < 2; ++part) {
        unsigned long count = 0;
        const std::size_t digits_from = i;
        while (i < pattern.size() && is_digit(pattern[i])) {
            count = std::min(count * 10 + static_cast<unsigned long>(pattern[i] - '0'), 1ul << 40);
            ++i;
        }
        if (part == 0 && i == digits_from) return std::nullopt;  // "{,n}" and "{x" are plain text
        largest = std::max(largest, count);
        if (i < pattern.size() && pattern[i] == '}') return largest;
        if (part == 1 || i >= pattern.size() || pattern[i] != ',') return std::nullopt;
        ++i;
    }
    return std::nullopt;
}

// Past the escape at `at` (a backslash): "\x{..}" and "\p{..}" with their
// braces, "\Q...\E" with its quoted text.
std::size_t past_escape(std::string_view pattern, std::size_t at)
{
    if (at + 1 >= pattern.size()) return pattern.size();
    const char kind = pattern[at + 1];
    if (kind == 'Q') {
        const std::size_t end = pattern.find("\\E", at + 2);
        return end == std::string_view::npos ? pattern.size() : end + 2;
    }
    if ((kind == 'x' || kind == 'p' || kind == 'P') && at + 2 < pattern.size() && pattern[at + 2] == '{') {
        const std::size_t end = pattern.find('}', at + 3);
        return end == std::string_view::npos ? pattern.size() : end + 1;
    }
    return at + 2;
}

// Past the character class opening at `at`: a ']' first in it is a member,
// "[:alpha:]" is one item.
std::size_t past_class(std::string_view pattern, std::size_t at)
{
    std::size_t i = at + 1;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;
    while (i < pattern.size() && pattern[i] != ']') {
        if (pattern[i] == '\\') {
            i = past_escape(pattern, i);
        } else if (pattern.substr(i, 2) == "[:") {
            const std::size_t end = pattern.find(":]", i + 2);
            i = end == std::string_view::npos ? i + 1 : end + 2;
        } else {
            ++i;
        }
    }
    return std::min(i + 1, pattern.size());
}

// RE2 refuses a count above its limit, but takes one too large to read as a
// number ("x{4294967296}") for plain text, which would then be looked for
// literally: every count is held to the limit here.
void check_repetitions(std::string_view pattern)
{
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] == '\\') {
            i = past_escape(pattern, i);
            continue;
        }
        if (pattern[i] == '[') {
            i = past_class(pattern, i);
            continue;
        }
        if (pattern[i] == '{') {
            if (const auto count = repetition_at(pattern, i); count && *count > ConsolePattern::kMaxRepeat) {
                refuse(pattern, fmt::format("a repetition is counted up to {} at most", ConsolePattern::kMaxRepeat));
            }
        }
        ++i;
    }
}

}  // namespace

ConsolePattern::ConsolePattern(std::string_view pattern)
{
    if (pattern.size() > kMaxLength) {
        refuse(pattern, fmt::format("a pattern has {} bytes at most", kMaxLength));
    }
    check_repetitions(pattern);
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(kMaxMemory);
    compiled_ = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (compiled_->ok()) return;
    if (compiled_->error_code() == RE2::ErrorPatternTooLarge) {
        refuse(pattern, fmt::format("it needs more than the {} MB a pattern may take", kMaxMemory >> 20));
    }
    refuse(pattern, compiled_->error());
}

ConsolePattern::~ConsolePattern() = default;
ConsolePattern::ConsolePattern(ConsolePattern&&) noexcept = default;
ConsolePattern& ConsolePattern::operator=(ConsolePattern&&) noexcept = default;

// The pattern is UTF-8: each byte of the line becomes the character of its
// Latin-1 code.
bool ConsolePattern::found_in(std::string_view line) const
{
    std::string text;
    text.reserve(line.size() * 2);
    for (const char byte : line) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            text.push_back(byte);
        } else {
            text.push_back(static_cast<char>(0xC0 | (code >> 6)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return RE2::PartialMatch(text, *compiled_);
}

}  // namespace sim
