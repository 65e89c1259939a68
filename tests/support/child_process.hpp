// A program started by a test as a user's shell would start it, watched
// until it ends: stdin from /dev/null, stdout and stderr into files of the
// test's directory (or stdout elsewhere: a device, a pipe, nowhere), signals
// sent while it runs, and what it left behind with its exit status, its time
// and its peak memory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// What a program run left behind.
struct Outcome {
    std::string out;  // empty unless stdout went to the file in the directory
    std::string err;
    int status = -1;  // exit status; -1 if a signal or the time limit ended it
    int signal = 0;   // the signal that ended it, if one did
    double wall_seconds = 0;
    long peak_memory_kb = 0;  // largest resident set
};

class ChildProcess {
public:
    enum class Stdout {
        File,    // <dir>/stdout
        Path,    // the path given
        Append,  // the path given, opened for appending (as ">>" does)
        Closed,  // started without descriptor 1
        Pipe,    // a pipe whose reading end the test holds (pipe_reader())
    };

    ChildProcess(const std::vector<std::string>& command, const std::filesystem::path& dir,
                 Stdout stdout_to = Stdout::File, const std::filesystem::path& stdout_path = {});
    ~ChildProcess();  // kills a program still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send(int signal_number) const;
    // Waits until stderr holds `text`; false if the program ended or the
    // time passed first.
    bool wait_for_stderr(std::string_view text, std::chrono::milliseconds limit) const;
    // The reading end of the pipe on stdout (Stdout::Pipe); the test may close it.
    int pipe_reader() const { return pipe_reader_; }
    void close_pipe_reader();
    // Waits for the end; kills the program after `limit` (a test failure).
    Outcome wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    std::filesystem::path dir_;
    std::string name_;
    pid_t pid_ = -1;
    int pipe_reader_ = -1;
    bool stdout_in_file_ = true;
    std::chrono::steady_clock::time_point start_;
};

// Starts, waits `limit` at most, and sends SIGINT (as Ctrl-C does) after
// `interrupt_after`.
Outcome run_program(const std::vector<std::string>& command, const std::filesystem::path& dir,
                    std::chrono::milliseconds limit = std::chrono::seconds(30),
                    std::optional<std::chrono::milliseconds> interrupt_after = std::nullopt);

// A new, empty directory under the system's temporary directory.
std::filesystem::path make_temp_dir();
std::string read_file(const std::filesystem::path& path);
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
std::vector<std::string> lines_of(const std::string& text);
// The lines of a stop report that both counting modes must agree on: why it
// stopped, the simulated time, the instructions and cycles, the exit status.
std::string counted_figures(const std::string& report);

}  // namespace test_support
