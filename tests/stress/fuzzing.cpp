#include "fuzzing.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace stress {

namespace {

// Reached from signal handlers and the sanitizers' death callback, so kept
// outside any object and written with write(2) only.
char g_crash_file[4096];
std::atomic<const std::uint8_t*> g_input{nullptr};
std::atomic<std::size_t> g_input_size{0};
std::atomic<std::int64_t> g_trial_start_ms{0};  // steady clock; 0: no trial

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void save_input()
{
    const std::uint8_t* input = g_input.load();
    if (input == nullptr) return;
    const int fd = ::open(g_crash_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    for (std::size_t done = 0, size = g_input_size.load(); done < size;) {
        const ssize_t written = ::write(fd, input + done, size - done);
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
    constexpr char kNote[] = "the input on trial is saved in the crash file\n";
    [[maybe_unused]] const auto ignored = ::write(2, kNote, sizeof kNote - 1);
}

extern "C" void on_fatal_signal(int signal)
{
    save_input();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

[[noreturn]] void usage(const char* what)
{
    std::fprintf(stderr, "usage: %s --seconds N [--seed N] --crash-file PATH [--replay] FILE...\n", what);
    std::exit(2);
}

}  // namespace

FuzzOptions parse_fuzz_options(int argc, char** argv, const char* what)
{
    FuzzOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--seconds" && has_value) options.seconds = std::stod(argv[++i]);
        else if (arg == "--seed" && has_value) options.seed = std::stoull(argv[++i]);
        else if (arg == "--crash-file" && has_value) options.crash_file = argv[++i];
        else if (arg == "--replay") options.replay = true;
        else if (!arg.starts_with("--")) options.inputs.emplace_back(arg);
        else usage(what);
    }
    if (options.inputs.empty() || options.crash_file.empty() || !(options.seconds > 0)) usage(what);
    return options;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

void watch_trials(const std::filesystem::path& crash_file, std::chrono::seconds hang_limit)
{
    std::snprintf(g_crash_file, sizeof g_crash_file, "%s", crash_file.c_str());
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(signal, on_fatal_signal);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(save_input);
#endif
    std::thread([limit = std::chrono::duration_cast<std::chrono::milliseconds>(hang_limit).count()] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::int64_t start = g_trial_start_ms.load();
            if (start == 0 || now_ms() - start < limit) continue;
            save_input();
            std::fprintf(stderr, "hang: one input took more than %lld ms\n", static_cast<long long>(limit));
            std::_Exit(3);
        }
    }).detach();
}

Trial::Trial(std::span<const std::uint8_t> input)
{
    g_input_size.store(input.size());
    g_input.store(input.data());
    g_trial_start_ms.store(now_ms());
}

Trial::Trial(const std::string& input)
    : Trial(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()))
{
}

Trial::~Trial()
{
    g_trial_start_ms.store(0);
    g_input.store(nullptr);
}

std::uint32_t Mutator::interesting(std::uint64_t near)
{
    switch (below(8)) {
    case 0: return static_cast<std::uint32_t>(below(3));  // 0, 1, 2
    case 1: return 0xFFFFFFFFu - static_cast<std::uint32_t>(below(2));
    case 2: {
        const std::uint32_t power = 1u << below(32);
        return power + static_cast<std::uint32_t>(below(3)) - 1;
    }
    case 3:
    case 4: return static_cast<std::uint32_t>(near + below(5) - 2);
    case 5: return static_cast<std::uint32_t>(below(near + 1));
    default: return static_cast<std::uint32_t>(random_());
    }
}

void Mutator::put(std::vector<std::uint8_t>& bytes, std::uint64_t offset, unsigned size, std::uint32_t value)
{
    if (offset > bytes.size() || bytes.size() - offset < size) return;
    for (unsigned i = 0; i < size; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Mutator::get(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, unsigned size)
{
    if (offset > bytes.size() || bytes.size() - offset < size) return 0;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
    return value;
}

void Mutator::mutate_bytes(std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty()) {
        bytes.push_back(static_cast<std::uint8_t>(random_()));
        return;
    }
    const std::uint64_t at = below(bytes.size());
    switch (below(6)) {
    case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
    case 1: bytes[at] = static_cast<std::uint8_t>(random_()); break;
    case 2: bytes.resize(at); break;
    case 3: {  // a piece again, right after itself
        const std::uint64_t size = 1 + below(std::min<std::uint64_t>(bytes.size() - at, 256));
        const std::vector<std::uint8_t> piece(bytes.begin() + at, bytes.begin() + at + size);
        bytes.insert(bytes.begin() + at, piece.begin(), piece.end());
        break;
    }
    case 4: {
        const std::uint64_t size = 1 + below(std::min<std::uint64_t>(bytes.size() - at, 256));
        bytes.erase(bytes.begin() + at, bytes.begin() + at + size);
        break;
    }
    default: {
        std::vector<std::uint8_t> noise(1 + below(32));
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random_());
        bytes.insert(bytes.begin() + at, noise.begin(), noise.end());
    }
    }
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace stress
