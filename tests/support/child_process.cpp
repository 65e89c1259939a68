#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_temp_dir()
{
    static int count = 0;
    const fs::path dir =
        fs::temp_directory_path() / ("boardsim_test_" + std::to_string(getpid()) + "_" + std::to_string(count++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string counted_figures(const std::string& report)
{
    std::string figures;
    for (const std::string& line : lines_of(report)) {
        if (contains(line, "simulated time") || contains(line, "instructions") || contains(line, "cycles") ||
            contains(line, "stopped:") || contains(line, "exit status")) {
            figures += line + "\n";
        }
    }
    return figures;
}

ChildProcess::ChildProcess(const std::vector<std::string>& command, const fs::path& dir, Stdout stdout_to,
                           const fs::path& stdout_path)
    : dir_(dir), name_(command.at(0)), stdout_in_file_(stdout_to == Stdout::File), start_(std::chrono::steady_clock::now())
{
    int pipe_ends[2] = {-1, -1};
    if (stdout_to == Stdout::Pipe && ::pipe2(pipe_ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
    const fs::path out = stdout_to == Stdout::File ? dir / "stdout" : stdout_path;
    const fs::path err = dir / "stderr";
    fs::remove(err);  // what an earlier program left must not be taken for this one's
    pid_ = fork();
    if (pid_ == 0) {
        // Each stream on its own number and nothing else left open: the
        // program starts with what a shell would give it.
        const auto put = [](int fd, int number) {
            dup2(fd, number);
            if (fd != number) close(fd);
        };
        put(open("/dev/null", O_RDONLY), 0);
        put(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        if (stdout_to == Stdout::Closed) close(1);
        else if (stdout_to == Stdout::Pipe) dup2(pipe_ends[1], 1);  // the pipe's ends close on exec
        else if (stdout_to == Stdout::Append) put(open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 1);
        else put(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        std::vector<char*> argv;
        for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
    if (stdout_to == Stdout::Pipe) {
        close(pipe_ends[1]);
        pipe_reader_ = pipe_ends[0];
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_pipe_reader();
}

void ChildProcess::send(int signal_number) const
{
    if (pid_ > 0) kill(pid_, signal_number);
}

bool ChildProcess::wait_for_stderr(std::string_view text, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (read_file(dir_ / "stderr").find(text) != std::string::npos) return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return false;  // it has ended
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

void ChildProcess::close_pipe_reader()
{
    if (pipe_reader_ >= 0) close(pipe_reader_);
    pipe_reader_ = -1;
}

Outcome ChildProcess::wait(std::chrono::milliseconds limit)
{
    Outcome outcome;
    if (pid_ <= 0) return outcome;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() - start_ >= limit) {
            kill(pid_, SIGKILL);
            wait4(pid_, &status, 0, &usage);
            ADD_FAILURE() << name_ << " did not finish within " << limit.count() << " ms";
            outcome.err = read_file(dir_ / "stderr");
            pid_ = -1;
            return outcome;
        }
        std::this_thread::sleep_for(2ms);
    }
    pid_ = -1;
    outcome.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    outcome.peak_memory_kb = usage.ru_maxrss;
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (stdout_in_file_) outcome.out = read_file(dir_ / "stdout");
    outcome.err = read_file(dir_ / "stderr");
    return outcome;
}

Outcome run_program(const std::vector<std::string>& command, const fs::path& dir, std::chrono::milliseconds limit,
                    std::optional<std::chrono::milliseconds> interrupt_after)
{
    ChildProcess child(command, dir);
    if (interrupt_after) {
        std::this_thread::sleep_for(*interrupt_after);
        child.send(SIGINT);
    }
    return child.wait(limit);
}

}  // namespace test_support
