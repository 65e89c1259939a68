#include "core/input_events.hpp"

#include <cctype>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "core/quantities.hpp"

namespace sim {

namespace {

using Kind = InputEvent::Kind;

[[noreturn]] void refuse(std::string_view line, std::string_view problem)
{
    throw std::invalid_argument(fmt::format("'{}': {}", line, problem));
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The next word of `text`, taken off it.
std::string_view next_word(std::string_view& text)
{
    text = trim(text);
    const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    text = trim(text);
    return word;
}

bool is_uart(std::string_view word)
{
    return word.size() == 5 && word.starts_with("uart") && std::isdigit(static_cast<unsigned char>(word[4]));
}

// "PJ0": a port letter and a pin number 0-7; or the hibernation module's WAKE.
bool is_pin_name(std::string_view name)
{
    if (name == "WAKE") return true;
    return name.size() == 3 && name[0] == 'P' && std::isupper(static_cast<unsigned char>(name[1])) && name[2] >= '0' &&
           name[2] <= '7';
}

// A plain decimal number, with a sign if `signed_number`; the text after it in `rest`.
std::optional<double> decimal(std::string_view text, bool signed_number, std::string& rest)
{
    const bool negative = signed_number && text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const auto number = split_decimal(text);
    if (!number) return std::nullopt;
    const std::string digits = number->whole + (number->fraction.empty() ? "" : "." + number->fraction);
    double value = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{}) return std::nullopt;
    rest = number->rest;
    return negative ? -value : value;
}

// A C string literal's bytes: \n, \r, \t, \0, \\, \", \xHH.
std::string string_literal(std::string_view line, std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        refuse(line, "a UART's bytes are a quoted string, e.g. uart0 \"AT\\r\\n\"");
    }
    text = text.substr(1, text.size() - 2);
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') refuse(line, "a quote inside the string needs a backslash (\\\")");
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) refuse(line, "the string ends in a lone backslash");
        switch (text[i]) {
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case '0': bytes += '\0'; break;
        case '\\': bytes += '\\'; break;
        case '"': bytes += '"'; break;
        case 'x': {
            unsigned value = 0;
            const char* first = text.data() + i + 1;
            const char* last = text.data() + std::min(i + 3, text.size());
            const auto [end, error] = std::from_chars(first, last, value, 16);
            if (error != std::errc{} || end != last || last - first != 2) refuse(line, "\\x takes two hex digits, e.g. \\x1B");
            bytes += static_cast<char>(value);
            i += 2;
            break;
        }
        default: refuse(line, fmt::format("unknown escape \\{} (use \\n \\r \\t \\0 \\\\ \\\" \\xHH)", text[i]));
        }
    }
    return bytes;
}

// 0x41 or 65: one byte.
char byte_value(std::string_view line, std::string_view text)
{
    const bool hex = text.starts_with("0x");
    if (hex) text.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, hex ? 16 : 10);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > 255) {
        refuse(line, "the byte is 0 to 255, e.g. 0x41 or 65");
    }
    return static_cast<char>(value);
}

void parse_pin(std::string_view line, std::string_view rest, InputEvent& event)
{
    const std::size_t equals = rest.find('=');
    event.target = std::string(rest.substr(0, equals));
    if (equals == std::string_view::npos || !is_pin_name(event.target)) {
        refuse(line, "a pin is driven as pin PJ0=0, pin PJ0=1 or let go as pin PJ0=z");
    }
    const std::string_view level = rest.substr(equals + 1);
    if (level == "0" || level == "1") event.level = level == "1";
    else if (level != "z") refuse(line, fmt::format("a pin's level is 0, 1 or z (let go), not '{}'", level));
}

void parse_button(std::string_view line, std::string_view rest, InputEvent& event)
{
    event.kind = Kind::Button;
    const std::size_t equals = rest.find('=');
    event.target = std::string(rest.substr(0, equals));
    const std::string_view state = equals == std::string_view::npos ? std::string_view{} : rest.substr(equals + 1);
    if (event.target.empty() || (state != "pressed" && state != "released")) {
        refuse(line, "a button is pressed as button LABEL=pressed and let go as button LABEL=released");
    }
    event.level = state == "pressed";
}

void parse_uart(std::string_view line, std::string_view rest, InputEvent& event)
{
    if (rest.starts_with('"')) {
        event.kind = Kind::UartBytes;
        event.bytes = string_literal(line, rest);
        return;
    }
    const std::string_view what = next_word(rest);
    if (what == "break" && rest.empty()) {
        event.kind = Kind::UartBreak;
    } else if (what == "framing-error" || what == "parity-error") {
        event.kind = what == "framing-error" ? Kind::UartFramingError : Kind::UartParityError;
        event.bytes = std::string(1, byte_value(line, rest));
    } else {
        refuse(line, "a UART takes a quoted string, break, framing-error BYTE or parity-error BYTE");
    }
}

void parse_value(std::string_view line, std::string_view word, InputEvent& event)
{
    const std::size_t equals = word.find('=');
    event.target = std::string(word.substr(0, equals));
    const std::size_t dot = event.target.find('.');
    if (equals == std::string_view::npos || dot == std::string::npos || dot == 0 || dot + 1 == event.target.size()) {
        refuse(line, "unknown input (use pin, button, uartN, adcN.ainM=VOLTS or CHIP.VALUE=NUMBER)");
    }
    const std::string_view text = word.substr(equals + 1);
    std::string unit;
    // adcN.celsius, the die's temperature, is a plain number like a chip's value.
    const bool adc = event.target.starts_with("adc") && event.target.find(".ain") != std::string::npos;
    const auto value = decimal(text, !adc, unit);
    if (adc) {
        event.kind = Kind::AdcInput;
        if (!value || (unit != "V" && unit != "mV")) refuse(line, "an ADC input is a voltage, e.g. adc0.ain3=1.65V or 1650mV");
        event.value = unit == "mV" ? *value / 1000 : *value;
    } else {
        event.kind = Kind::ChipValue;
        if (!value || !unit.empty()) refuse(line, fmt::format("a chip's value is a plain number, not '{}'", text));
        event.value = *value;
    }
}

// The shortest exact form: whole seconds, milliseconds or microseconds, else
// microseconds with the picoseconds as a fraction.
std::string exact_time(SimTime at)
{
    const long long ps = at.count();
    if (ps % 1'000'000'000'000 == 0) return fmt::format("{}s", ps / 1'000'000'000'000);
    if (ps % 1'000'000'000 == 0) return fmt::format("{}ms", ps / 1'000'000'000);
    if (ps % 1'000'000 == 0) return fmt::format("{}us", ps / 1'000'000);
    std::string fraction = fmt::format("{:06}", ps % 1'000'000);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return fmt::format("{}.{}us", ps / 1'000'000, fraction);
}

// As decimal() reads it back: no exponent.
std::string plain_number(double value)
{
    std::string text = fmt::format("{}", value);
    if (text.find('e') == std::string::npos) return text;
    text = fmt::format("{:.12f}", value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string quoted(std::string_view bytes)
{
    std::string text = "\"";
    for (const char c : bytes) {
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\\': text += "\\\\"; break;
        case '"': text += "\\\""; break;
        default:
            if (std::isprint(static_cast<unsigned char>(c))) text += c;
            else text += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        }
    }
    return text + "\"";
}

}  // namespace

InputEvent parse_input_event(std::string_view line)
{
    const std::string_view whole = trim(line);
    std::string_view rest = whole;
    InputEvent event;
    const std::string_view time = next_word(rest);
    try {
        event.at = parse_duration(time);
    } catch (const std::invalid_argument& error) {
        refuse(whole, fmt::format("{} (an input starts with its time)", error.what()));
    }
    const std::string_view word = next_word(rest);
    if (word.empty()) refuse(whole, "the input after its time is missing");
    if (word == "pin") {
        parse_pin(whole, rest, event);
    } else if (word == "button") {
        parse_button(whole, rest, event);
    } else if (is_uart(word)) {
        event.target = std::string(word);
        parse_uart(whole, rest, event);
    } else {
        if (!rest.empty()) refuse(whole, fmt::format("unexpected '{}' after the value", rest));
        parse_value(whole, word, event);
    }
    return event;
}

std::vector<InputEvent> parse_input_events(std::string_view text, std::string_view origin)
{
    std::vector<InputEvent> events;
    unsigned number = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++number;
        // A '#' outside a string starts a comment.
        bool in_string = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && in_string) ++i;
            else if (line[i] == '"') in_string = !in_string;
            else if (line[i] == '#' && !in_string) line = line.substr(0, i);
        }
        if (trim(line).empty()) continue;
        try {
            events.push_back(parse_input_event(line));
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(fmt::format("{}:{}: {}", origin, number, error.what()));
        }
        if (events.size() > 1 && events.back().at < events[events.size() - 2].at) {
            throw std::invalid_argument(fmt::format("{}:{}: '{}' comes before the input above it", origin, number,
                                                    trim(line)));
        }
    }
    return events;
}

std::string format_input_event(const InputEvent& event)
{
    const std::string at = exact_time(event.at);
    switch (event.kind) {
    case Kind::Pin: return fmt::format("{} pin {}={}", at, event.target, event.level ? (*event.level ? "1" : "0") : "z");
    case Kind::Button: return fmt::format("{} button {}={}", at, event.target, event.level.value_or(false) ? "pressed" : "released");
    case Kind::UartBytes: return fmt::format("{} {} {}", at, event.target, quoted(event.bytes));
    case Kind::UartBreak: return fmt::format("{} {} break", at, event.target);
    case Kind::UartFramingError:
    case Kind::UartParityError:
        return fmt::format("{} {} {} 0x{:02X}", at, event.target,
                           event.kind == Kind::UartFramingError ? "framing-error" : "parity-error",
                           static_cast<unsigned char>(event.bytes.at(0)));
    case Kind::AdcInput: return fmt::format("{} {}={}V", at, event.target, plain_number(event.value));
    case Kind::ChipValue: return fmt::format("{} {}={}", at, event.target, plain_number(event.value));
    }
    return {};
}

}  // namespace sim
