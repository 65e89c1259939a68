// A regular expression a console line is searched with (--expect-console,
// a harness's console wait), matched in time linear in the line and in
// bounded memory whatever the pattern: RE2's syntax, with the console's bytes
// taken as Latin-1 characters.
//
// The pattern is UTF-8 text (as a Python string or a UTF-8 terminal gives
// it) of Latin-1 characters; \x{e9} or \xE9 names a byte by its code. It is
// refused, with one line, when it is longer than kMaxLength bytes, when RE2
// refuses it (back-references, look-around, a bad escape), when it counts a
// repetition past kMaxRepeat (RE2 would take "x{2147483648}" as plain text),
// or when its compiled form needs more than kMaxMemory bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace sim {

class ConsolePattern {
public:
    static constexpr std::size_t kMaxLength = 4096;
    static constexpr unsigned kMaxRepeat = 1000;
    static constexpr std::int64_t kMaxMemory = 8 << 20;

    // Throws std::invalid_argument with one line: "'([' is not a regular
    // expression: missing ]: [".
    explicit ConsolePattern(std::string_view pattern);
    ~ConsolePattern();
    ConsolePattern(ConsolePattern&&) noexcept;
    ConsolePattern& operator=(ConsolePattern&&) noexcept;

    // Whether the pattern matches somewhere in `line`, bytes as Latin-1.
    bool found_in(std::string_view line) const;

private:
    std::unique_ptr<re2::RE2> compiled_;
};

}  // namespace sim
