// Reading Intel HEX images. Every record is checked (its mark, its digits,
// its byte count against its length, its checksum, its type and what that
// type may carry) and every byte placed once, inside the memory that may
// hold it; the first thing wrong is one line naming the file and the line.
#include "loader/intel_hex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace sim {

namespace {

enum RecordType : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegmentAddress = 0x02,
    kStartSegmentAddress = 0x03,
    kExtendedLinearAddress = 0x04,
    kStartLinearAddress = 0x05,
};

// A record's fields after its ':'; `data` is what its byte count covers.
struct Record {
    std::uint8_t type;
    std::uint16_t offset;
    std::vector<std::uint8_t> data;
};

// Bytes of data records where they go, with the line that put them there.
struct Piece {
    std::uint32_t address;
    unsigned line;
    std::vector<std::uint8_t> bytes;
};

class HexReader {
public:
    HexReader(std::string_view origin, std::span<const LoadRegion> regions) : origin_(origin), regions_(regions) {}

    std::vector<Segment> read(std::string_view text)
    {
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            ++line_;
            take(line);
            start = end + 1;
        }
        if (!ended_) fail("ends without an end-of-file record (:00000001FF)");
        return segments();
    }

private:
    [[noreturn]] void fail(std::string_view problem) const { throw ImageError(fmt::format("{}: {}", origin_, problem)); }
    [[noreturn]] void fail_here(std::string_view problem) const { fail_at(line_, problem); }
    [[noreturn]] void fail_at(unsigned line, std::string_view problem) const
    {
        fail(fmt::format("line {}: {}", line, problem));
    }

    void take(std::string_view line)
    {
        if (line.find_first_not_of(" \t") == std::string_view::npos) return;  // a blank line
        if (ended_) fail_here("comes after the end-of-file record");
        const Record record = parse(line);
        switch (record.type) {
        case kData: place(record); break;
        case kEndOfFile:
            expect_size(record, 0, "an end-of-file record");
            ended_ = true;
            break;
        case kExtendedSegmentAddress:
            expect_size(record, 2, "an extended segment address record");
            base_ = std::uint32_t{word_of(record)} << 4;
            break;
        case kExtendedLinearAddress:
            expect_size(record, 2, "an extended linear address record");
            base_ = std::uint32_t{word_of(record)} << 16;
            break;
        case kStartSegmentAddress:
        case kStartLinearAddress:
            // Where a loader would jump: the core takes its reset vector instead.
            expect_size(record, 4, "a start address record");
            break;
        default: fail_here(fmt::format("record type {:02X} is none of Intel HEX's (00 to 05)", record.type));
        }
    }

    Record parse(std::string_view line) const
    {
        if (line.front() != ':') fail_here(fmt::format("a record starts with ':', not '{}'", line.front()));
        const std::string_view digits = line.substr(1);
        std::vector<std::uint8_t> bytes;
        bytes.reserve(digits.size() / 2);
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const auto high = nibble(digits[i]);
            const auto low = i + 1 < digits.size() ? nibble(digits[i + 1]) : std::optional<std::uint8_t>(0);
            if (!high || !low) {
                const char bad = high ? digits[i + 1] : digits[i];
                fail_here(fmt::format("'{}' is not a hex digit", bad));
            }
            bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
        }
        if (digits.size() % 2 != 0) fail_here("has an odd number of hex digits");
        if (bytes.size() < 5) fail_here("is too short: a record has a byte count, an address, a type and a checksum");
        const std::size_t count = bytes[0];
        if (bytes.size() != count + 5) {
            fail_here(fmt::format("its byte count says {} data bytes, it holds {}", count, bytes.size() - 5));
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
        const auto needed = static_cast<std::uint8_t>(-sum);
        if (bytes.back() != needed) {
            fail_here(fmt::format("the checksum is {:02X}, the record's bytes need {:02X}", bytes.back(), needed));
        }
        return {bytes[3], static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]),
                std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end() - 1)};
    }

    static std::optional<std::uint8_t> nibble(char c)
    {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        return std::nullopt;
    }

    static std::uint16_t word_of(const Record& record)
    {
        return static_cast<std::uint16_t>(record.data[0] << 8 | record.data[1]);
    }

    void expect_size(const Record& record, std::size_t size, std::string_view what) const
    {
        if (record.data.size() != size) {
            fail_here(fmt::format("{} carries {} data bytes; this one has {}", what, size, record.data.size()));
        }
    }

    // A record's offset counts within the 64 KiB above the base: data that
    // runs past its end goes on at the base again.
    void place(const Record& record)
    {
        const std::size_t first = std::min<std::size_t>(record.data.size(), 0x10000 - record.offset);
        add_piece(base_ + record.offset, std::span(record.data).first(first));
        if (first < record.data.size()) add_piece(base_, std::span(record.data).subspan(first));
    }

    void add_piece(std::uint64_t address, std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty()) return;
        const bool inside = std::ranges::any_of(regions_, [&](const LoadRegion& region) {
            return address >= region.start && address + bytes.size() <= std::uint64_t{region.start} + region.size;
        });
        if (!inside || address + bytes.size() > 0x1'0000'0000) {
            fail_here(fmt::format("its {} bytes at {:#010x} lie outside the memory an image may load into",
                                  bytes.size(), address));
        }
        pieces_.push_back({static_cast<std::uint32_t>(address), line_, {bytes.begin(), bytes.end()}});
    }

    // The pieces in address order, adjacent ones joined; a byte given twice
    // is refused (which of the two was meant cannot be told).
    std::vector<Segment> segments()
    {
        std::ranges::stable_sort(pieces_, {}, &Piece::address);
        std::vector<Segment> segments;
        std::uint64_t end = 0;
        unsigned end_line = 0;
        for (Piece& piece : pieces_) {
            if (!segments.empty() && piece.address < end) {
                fail_at(std::max(piece.line, end_line),
                        fmt::format("the byte at {:#010x} is given again (also on line {})", piece.address,
                                    std::min(piece.line, end_line)));
            }
            if (segments.empty() || piece.address != end) segments.push_back({piece.address, {}});
            auto& bytes = segments.back().bytes;
            bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
            end = std::uint64_t{piece.address} + piece.bytes.size();
            end_line = piece.line;
        }
        if (segments.empty() || segments.front().address != 0 || segments.front().bytes.size() < 8) {
            fail("holds no vector table at address 0, where the core starts (its initial stack pointer and reset "
                 "vector)");
        }
        return segments;
    }

    std::string_view origin_;
    std::span<const LoadRegion> regions_;
    unsigned line_ = 0;
    std::uint32_t base_ = 0;
    bool ended_ = false;
    std::vector<Piece> pieces_;
};

}  // namespace

bool looks_like_intel_hex(std::span<const std::uint8_t> start) { return !start.empty() && start[0] == ':'; }

std::vector<Segment> read_intel_hex(std::string_view text, std::string_view origin,
                                    std::span<const LoadRegion> regions)
{
    return HexReader(origin, regions).read(text);
}

}  // namespace sim
