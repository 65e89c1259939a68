// What the fuzzers share: their command line (a time budget, a seed for
// the random source, where a failing input is saved), the input on trial
// (written to the crash file when a signal, a sanitizer report or a hang
// ends the process, so that it can be replayed), and mutations of bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace stress {

struct FuzzOptions {
    double seconds = 60;      // how long to try inputs
    std::uint64_t seed = 1;   // the same seed tries the same inputs
    std::filesystem::path crash_file;
    std::vector<std::filesystem::path> inputs;  // seed files, or with --replay the inputs to try once
    bool replay = false;
};

// "--seconds N --seed N --crash-file PATH [--replay] FILE...". Exits with a
// usage line on anything else.
FuzzOptions parse_fuzz_options(int argc, char** argv, const char* what);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// From now on a fatal signal or sanitizer report writes the input on trial
// to `crash_file` before the process ends, and an input that takes longer
// than `hang_limit` is saved and ends the process with status 3.
void watch_trials(const std::filesystem::path& crash_file, std::chrono::seconds hang_limit);

// The input being tried, for the watch; one at a time.
class Trial {
public:
    explicit Trial(std::span<const std::uint8_t> input);
    explicit Trial(const std::string& input);
    ~Trial();
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;
};

// Random changes of bytes, reproducible from the seed.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : random_() % bound; }
    bool one_in(std::uint64_t n) { return below(n) == 0; }
    // A value that tends to find edges: 0, 1, powers of two and their
    // neighbours, all ones, values near `near` (a size or an offset), or anything.
    std::uint32_t interesting(std::uint64_t near);

    // Overwrites `size` (1, 2 or 4) little-endian bytes at `offset`, if they lie inside.
    static void put(std::vector<std::uint8_t>& bytes, std::uint64_t offset, unsigned size, std::uint32_t value);
    static std::uint32_t get(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, unsigned size);
    // One of: flip a bit, set a byte, cut the end, repeat or drop a piece,
    // insert random bytes.
    void mutate_bytes(std::vector<std::uint8_t>& bytes);

private:
    std::mt19937_64 random_;
};

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace stress
