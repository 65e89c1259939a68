// The soak of boardsim's waveform: a run of many simulated days (10 by
// default) at full speed with --vcd into a FIFO, read here as it comes.
// Checks that boardsim's memory stays under 50 MB however long the run (the
// waveform is written as the run goes), and that the first hour of the file
// decodes with plain sigrok-cli (no input options) to the console's bytes.
// Prints its figures; exits 1 if a check fails.
//
//   waveform_soak BOARDSIM IMAGE WORK_DIR [DAYS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr long kMemoryLimitKb = 50 * 1024;
constexpr long long kFirstHourSteps = 3'600'000'000;  // in the default 1 us steps

struct Finished {
    int status = -1;
    long peak_memory_kb = 0;
    double seconds = 0;
};

// Starts `argv` with stdout and stderr into files.
pid_t start(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Finished wait_for(pid_t pid, std::chrono::steady_clock::time_point started)
{
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads the dump from the FIFO to its end; keeps the lines before the first
// time stamp of the second hour.
struct FirstHour {
    std::string text;
    unsigned long long total_bytes = 0;
};

FirstHour read_first_hour(const fs::path& fifo)
{
    FirstHour result;
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    std::string partial;
    bool cut = false;
    char buffer[1 << 16];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) {
        result.total_bytes += static_cast<unsigned long long>(count);
        if (cut) continue;
        partial.append(buffer, static_cast<std::size_t>(count));
        std::size_t line_start = 0;
        for (std::size_t end; !cut && (end = partial.find('\n', line_start)) != std::string::npos; line_start = end + 1) {
            if (partial[line_start] == '#' && std::atoll(partial.c_str() + line_start + 1) >= kFirstHourSteps) {
                cut = true;
                break;
            }
            result.text.append(partial, line_start, end + 1 - line_start);
        }
        partial.erase(0, line_start);
    }
    ::close(fd);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: waveform_soak BOARDSIM IMAGE WORK_DIR [DAYS]\n");
        return 2;
    }
    const std::string boardsim = argv[1], image = argv[2];
    const fs::path dir = argv[3];
    const std::string days = argc > 4 ? argv[4] : "10";
    fs::create_directories(dir);
    const fs::path fifo = dir / "run.vcd", console = dir / "console.txt", first_hour = dir / "first-hour.vcd";
    fs::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        std::fprintf(stderr, "cannot make the FIFO %s\n", fifo.c_str());
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    const pid_t run = start({boardsim, image, "--speed", "max", "--stop-after", days + "d", "--vcd", fifo.string(),
                             "--console", console.string()},
                            dir / "boardsim.out", dir / "boardsim.err");
    const FirstHour dump = read_first_hour(fifo);
    const Finished simulated = wait_for(run, started);
    std::ofstream(first_hour, std::ios::binary) << dump.text;

    const auto decode_started = std::chrono::steady_clock::now();
    const fs::path decoded = dir / "decoded.txt";
    const Finished decode = wait_for(
        start({"sigrok-cli", "-i", first_hour.string(), "-P", "uart:tx=PA1_UART0_TX", "-B", "uart=tx"}, decoded,
              dir / "sigrok.err"),
        decode_started);
    const std::string bytes = read_text(decoded), console_bytes = read_text(console);

    std::printf("waveform soak: %s simulated days with --vcd in %.1f s, boardsim's peak memory %ld MB\n", days.c_str(),
                simulated.seconds, simulated.peak_memory_kb / 1024);
    std::printf("  %llu bytes of VCD, %zu bytes in the first hour, %zu console bytes\n", dump.total_bytes,
                dump.text.size(), console_bytes.size());
    std::printf("  sigrok-cli decoded the first hour in %.1f s: %zu bytes\n", decode.seconds, bytes.size());
    bool good = true;
    const auto check = [&good](bool ok, const char* problem) {
        if (!ok) std::printf("  PROBLEM: %s\n", problem);
        good = good && ok;
    };
    check(simulated.status == 0, "boardsim did not end with status 0 (see boardsim.err)");
    check(simulated.peak_memory_kb < kMemoryLimitKb, "boardsim took 50 MB or more");
    check(decode.status == 0, "sigrok-cli failed (see sigrok.err)");
    check(console_bytes.starts_with(bytes), "the decoded bytes are not the console's");
    check(bytes.size() >= 18 + 3590 * 20, "the first hour decoded to fewer than 3590 lines");
    return good ? 0 : 1;
}
