#include "cli/outputs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "cli/signals.hpp"

namespace boardsim {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;

bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The option as a message shows it before the name it was given.
std::string option_of(std::string_view what)
{
    if (what == "console") return "--console ";
    if (what == "trace") return "--trace-file ";
    if (what == "waveform") return "--vcd ";
    if (what == "coverage") return "--coverage ";
    if (what == "profile") return "--profile ";
    if (what == "blocks' state") return "--save-blocks ";
    if (what == "test report") return "--junit ";
    if (what == "semihosting output") return "--semihosting-output ";
    if (what.starts_with("ITM")) return "--itm ";
    return fmt::format("--uart {}=", what.substr(4, what.find(' ') - 4));  // "UART1 line"
}

std::string cannot_write(std::string_view what, std::string_view name, std::string_view reason)
{
    return fmt::format("cannot write the {} to {}: {}", what, name, reason);
}

struct Identity {
    dev_t device;
    ino_t inode;
    bool character_device;

    bool same_as(const Identity& other) const { return device == other.device && inode == other.inode; }
};

Identity identity_of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, S_ISCHR(status.st_mode)};
}

std::optional<struct stat> stat_of(const fs::path& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// Where a path that does not lead to a file would create one: a dangling
// symbolic link is followed to the file it names, so that the link stays.
fs::path creation_path(fs::path path)
{
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) break;
        const fs::path target = fs::read_symlink(path, error);
        if (error) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

mode_t new_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// ---- Standard streams ---------------------------------------------------------

StandardStreams reserve_standard_streams()
{
    StandardStreams streams;
    for (int fd = 0; fd <= 2; ++fd) {
        if (descriptor_open(fd)) continue;
        if (fd == 1) streams.stdout_closed = true;
        if (fd == 2) streams.stderr_closed = true;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return streams;
}

// ---- Output -------------------------------------------------------------------

std::unique_ptr<Output> Output::inherited(int fd, std::string what)
{
    std::string name = fd == 1 ? "stdout" : "stderr";
    return std::make_unique<Output>(Kind::Inherited, fd, std::move(what), name, name, std::string());
}

Output::Output(Kind kind, int fd, std::string what, std::string name, std::string path, std::string temporary)
    : kind_(kind),
      fd_(fd),
      what_(std::move(what)),
      name_(std::move(name)),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      terminal_(::isatty(fd) == 1)
{
}

Output::~Output()
{
    if (!done_) discard();
}

void Output::write(std::string_view bytes)
{
    if (state_ != State::Good) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferLimit) flush();
}

void Output::flush()
{
    if (state_ == State::Good && !buffer_.empty()) write_out(buffer_);
    buffer_.clear();
}

void Output::write_out(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        // A reader that takes nothing while the run is asked to stop would
        // otherwise hold the process for ever.
        if (written < 0 && errno == EINTR && !StopSignals::requested()) continue;
        // A descriptor someone else made non-blocking (a shared terminal):
        // wait until it takes bytes again.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !StopSignals::requested()) {
            pollfd ready{fd_, POLLOUT, 0};
            ::poll(&ready, 1, 100);
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) errno = EINTR;
        fail(written < 0 ? errno : EIO);
        return;
    }
}

void Output::fail(int error)
{
    if (error == EPIPE) {
        state_ = State::ReaderGone;
        failure_ = cannot_write(what_, name_, "its reader has gone (the pipe is closed)");
    } else if (error == EINTR) {
        state_ = State::Failed;
        failure_ = cannot_write(what_, name_, "its reader took no more bytes before the run was stopped");
    } else {
        state_ = State::Failed;
        failure_ = cannot_write(what_, name_, std::strerror(error));
    }
}

void Output::keep()
{
    if (done_) return;
    flush();
    if (kind_ == Kind::Inherited) {
        done_ = true;
        return;
    }
    if (state_ != State::Good) {
        discard();
        return;
    }
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) {
        fail(errno);
        discard();
        return;
    }
    if (kind_ == Kind::File && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        fail(errno);
        discard();
        return;
    }
    done_ = true;
}

void Output::discard()
{
    if (kind_ != Kind::Inherited && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (kind_ == Kind::File) ::unlink(temporary_.c_str());
    done_ = true;
}

// ---- Outputs ------------------------------------------------------------------

std::vector<Output*> Outputs::all() const
{
    std::vector<Output*> outputs;
    for (Output* output : {console.get(), trace.get(), waveform.get(), coverage.get(), profile.get(), junit.get(),
                            semihosting.get(), block_state.get(), errors.get()}) {
        if (output) outputs.push_back(output);
    }
    for (const auto& [uart, line] : uart_lines) outputs.push_back(line.get());
    for (const ItmFile& file : itm) outputs.push_back(file.output.get());
    return outputs;
}

const Output* Outputs::first_failure() const
{
    for (const Output* output : all()) {
        if (output->state() != Output::State::Good) return output;
    }
    return nullptr;
}

void Outputs::flush_all()
{
    for (Output* output : all()) output->flush();
}

void Outputs::keep_all()
{
    for (Output* output : all()) output->keep();
}

// ---- Checking -----------------------------------------------------------------

struct OutputPlan::Target {
    std::string what;  // "console", "trace", "waveform", "coverage", "UART1 line"
    std::string name;  // as the user gave it
    Output::Kind kind;
    int fd = -1;       // for Inherited
    fs::path path;     // where the output ends up
    std::optional<Identity> identity;  // of what is there now
    mode_t mode = 0;   // for a File
    bool shared = false;  // stderr for the report: may meet any stream the shell set up
    unsigned uart = 0;    // of a UART line
    std::uint32_t itm_ports = 0;  // of an ITM output
};

namespace {

using Target = OutputPlan::Target;

Target inherited_target(std::string what, int fd, bool closed)
{
    Target target{std::move(what), fd == 1 ? "stdout" : "stderr", Output::Kind::Inherited, fd, {}, {}, 0};
    if (closed) throw std::runtime_error(cannot_write(target.what, target.name, "it is closed"));
    struct stat status;
    if (::fstat(fd, &status) == 0) target.identity = identity_of(status);
    return target;
}

// The descriptor a name stands for when it names one of the process's own
// standard streams: "-" or /dev/stdout for stdout, /dev/stderr for stderr,
// also as /dev/fd/N or /proc/self/fd/N. Such an output is written as it is,
// whatever the shell made of it (a file opened for appending among them).
std::optional<int> standard_stream(const std::string& name)
{
    if (name == "-") return 1;
    for (const int fd : {1, 2}) {
        const std::string number = std::to_string(fd);
        if (name == (fd == 1 ? "/dev/stdout" : "/dev/stderr") || name == "/dev/fd/" + number ||
            name == "/proc/self/fd/" + number)
            return fd;
    }
    return std::nullopt;
}

void check_directory(const Target& target, const fs::path& directory)
{
    const auto status = stat_of(directory);
    if (!status) throw std::runtime_error(cannot_write(target.what, target.name, std::strerror(errno)));
    if (!S_ISDIR(status->st_mode))
        throw std::runtime_error(cannot_write(target.what, target.name, std::strerror(ENOTDIR)));
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        throw std::runtime_error(cannot_write(
            target.what, target.name,
            fmt::format("its directory takes no new file ({}); the file is written beside it first",
                        std::strerror(errno))));
    }
}

Target named_target(std::string what, const std::string& name)
{
    Target target{std::move(what), name, Output::Kind::File, -1, fs::path(name), {}, new_file_mode()};
    const auto status = stat_of(target.path);
    if (!status) {
        if (errno != ENOENT) throw std::runtime_error(cannot_write(target.what, name, std::strerror(errno)));
        target.path = creation_path(target.path);
        check_directory(target, fs::absolute(target.path).parent_path());
        return target;
    }
    target.identity = identity_of(*status);
    if (S_ISDIR(status->st_mode)) throw std::runtime_error(cannot_write(target.what, name, "it is a directory"));
    if (S_ISREG(status->st_mode)) {
        // The file is replaced at the end: follow links so that they stay.
        target.path = fs::canonical(target.path);
        target.mode = status->st_mode & 07777;
        check_directory(target, target.path.parent_path());
        if (::access(target.path.c_str(), W_OK) != 0)
            throw std::runtime_error(cannot_write(target.what, name, std::strerror(errno)));
        return target;
    }
    if (!S_ISFIFO(status->st_mode) && !S_ISCHR(status->st_mode)) {
        throw std::runtime_error(
            cannot_write(target.what, name, "it is neither a file nor a terminal, pipe or character device"));
    }
    target.kind = Output::Kind::Stream;
    if (::access(target.path.c_str(), W_OK) != 0)
        throw std::runtime_error(cannot_write(target.what, name, std::strerror(errno)));
    return target;
}

Target target_for(std::string what, const std::string& name, const StandardStreams& streams)
{
    if (const auto fd = standard_stream(name)) return inherited_target(std::move(what), *fd, *fd == 1 && streams.stdout_closed);
    return named_target(std::move(what), name);
}

std::string described(const Target& target)
{
    return target.kind == Output::Kind::Inherited ? target.name : option_of(target.what) + target.name;
}

// A UART line goes to an output unless it is a pty or a TCP port; stdio
// writes to stdout.
std::optional<std::string> output_name(const LineChoice& line)
{
    switch (line.kind) {
    case LineChoice::Kind::Stdout:
    case LineChoice::Kind::Stdio: return "-";
    case LineChoice::Kind::Path: return line.path;
    case LineChoice::Kind::Pty:
    case LineChoice::Kind::Tcp:
    case LineChoice::Kind::Unix: break;
    }
    return std::nullopt;
}

bool same_place(const Target& one, const Target& other)
{
    const bool inherited = one.kind == Output::Kind::Inherited && other.kind == Output::Kind::Inherited;
    if (inherited && (one.shared || other.shared)) return false;
    if (inherited && one.fd == other.fd) return !one.identity || !one.identity->character_device;
    if (one.identity && other.identity) return one.identity->same_as(*other.identity) && !one.identity->character_device;
    return !one.identity && !other.identity && !inherited &&
           fs::weakly_canonical(one.path) == fs::weakly_canonical(other.path);
}

// Two outputs must not meet in one file or pipe (the later would replace or
// garble the earlier), and none may be the image.
void check_distinct(const std::vector<Target>& targets, const std::string& image)
{
    const auto image_status = stat_of(image);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Target& target = targets[i];
        if (target.identity && image_status && target.identity->same_as(identity_of(*image_status))) {
            throw std::runtime_error(
                fmt::format("{} is the image being run ({}); refusing to overwrite it", described(target), image));
        }
        for (std::size_t j = 0; j < i; ++j) {
            const Target& other = targets[j];
            if (!same_place(target, other)) continue;
            if (target.kind == Output::Kind::Inherited && other.kind == Output::Kind::Inherited) {
                throw std::runtime_error(fmt::format("the {} and the {} cannot both go to {}; each output needs its own",
                                                     other.what, target.what, target.name));
            }
            throw std::runtime_error(fmt::format("{} and {} are the same file; each output needs its own",
                                                 described(other), described(target)));
        }
    }
}

// A descriptor for a target, or -1 with errno set.
int open_descriptor(const Target& target, std::string& temporary)
{
    if (target.kind == Output::Kind::Stream) {
        return ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    const fs::path file = fs::absolute(target.path);
    temporary = (file.parent_path() / ("." + file.filename().string() + ".boardsim-XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0 && ::fchmod(fd, target.mode) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

OutputPlan::OutputPlan(const Options& options, const StandardStreams& streams)
{
    if (const auto console = output_name(options.console)) targets_.push_back(target_for("console", *console, streams));
    for (const UartLine& line : options.uart_lines) {
        const auto name = output_name(line.line);
        if (!name) continue;
        targets_.push_back(target_for(fmt::format("UART{} line", line.uart), *name, streams));
        targets_.back().uart = line.uart;
    }
    for (const ItmOutput& itm : options.itm_outputs) {
        targets_.push_back(target_for("ITM output", itm.file, streams));
        targets_.back().itm_ports = itm.ports;
    }
    if (!options.trace_file.empty() && standard_stream(options.trace_file) != 2) {
        targets_.push_back(target_for("trace", options.trace_file, streams));
    }
    if (!options.vcd_file.empty()) {
        targets_.push_back(target_for("waveform", options.vcd_file, streams));
        if (options.waveform_fst && targets_.back().kind != Output::Kind::File) {
            throw std::runtime_error(cannot_write("waveform", options.vcd_file,
                                                  "an FST file is written whole at the end: a regular file only"));
        }
    }
    if (!options.coverage_file.empty()) targets_.push_back(target_for("coverage", options.coverage_file, streams));
    if (!options.profile_file.empty()) targets_.push_back(target_for("profile", options.profile_file, streams));
    if (!options.save_blocks_file.empty())
        targets_.push_back(target_for("blocks' state", options.save_blocks_file, streams));
    if (!options.junit_file.empty()) targets_.push_back(target_for("test report", options.junit_file, streams));
    // By default the program's semihosting console shares stdout with UART0's.
    const bool console_on_stdout = output_name(options.console) == "-";
    if (options.semihosting && !(options.semihosting_output.empty() && console_on_stdout)) {
        const std::string name = options.semihosting_output.empty() ? "-" : options.semihosting_output;
        targets_.push_back(target_for("semihosting output", name, streams));
    }
    // The report, the LED log and a trace without a file of its own.
    Target errors = inherited_target("trace", 2, false);
    errors.shared = true;
    targets_.push_back(std::move(errors));
    check_distinct(targets_, options.image);
}

OutputPlan::~OutputPlan() = default;

std::optional<Outputs> OutputPlan::open(const std::function<bool()>& interrupted) const
{
    Outputs outputs;
    for (const Target& target : targets_) {
        std::unique_ptr<Output> output;
        if (target.kind == Output::Kind::Inherited) {
            output = Output::inherited(target.fd, target.what);
        } else {
            std::string temporary;
            int fd = -1;
            do {
                fd = open_descriptor(target, temporary);
            } while (fd < 0 && errno == EINTR && !interrupted());
            if (fd < 0 && errno == EINTR) return std::nullopt;
            if (fd < 0) throw std::runtime_error(cannot_write(target.what, target.name, std::strerror(errno)));
            output = std::make_unique<Output>(target.kind, fd, target.what, target.name, target.path.string(),
                                              temporary);
        }
        if (target.shared) outputs.errors = std::move(output);
        else if (target.uart != 0) outputs.uart_lines[target.uart] = std::move(output);
        else if (target.itm_ports != 0) outputs.itm.push_back({target.itm_ports, std::move(output)});
        else if (target.what == "console") outputs.console = std::move(output);
        else if (target.what == "trace") outputs.trace = std::move(output);
        else if (target.what == "coverage") outputs.coverage = std::move(output);
        else if (target.what == "profile") outputs.profile = std::move(output);
        else if (target.what == "blocks' state") outputs.block_state = std::move(output);
        else if (target.what == "test report") outputs.junit = std::move(output);
        else if (target.what == "semihosting output") outputs.semihosting = std::move(output);
        else outputs.waveform = std::move(output);
    }
    return outputs;
}

// ---- One output at once ------------------------------------------------------

namespace {

void write_whole(const Target& target, std::string_view bytes, const std::string& image)
{
    const auto image_status = stat_of(image);
    if (target.identity && image_status && target.identity->same_as(identity_of(*image_status))) {
        throw OutputError(
            cannot_write(target.what, target.name, fmt::format("it is the image being run ({})", image)));
    }
    std::unique_ptr<Output> output;
    if (target.kind == Output::Kind::Inherited) {
        output = Output::inherited(target.fd, target.what);
    } else {
        std::string temporary;
        const int fd = open_descriptor(target, temporary);
        if (fd < 0) throw OutputError(cannot_write(target.what, target.name, std::strerror(errno)));
        output = std::make_unique<Output>(target.kind, fd, target.what, target.name, target.path.string(), temporary);
    }
    output->write(bytes);
    output->keep();
    if (output->state() != Output::State::Good) throw OutputError(output->failure());
}

}  // namespace

void write_output(const std::string& what, const std::string& name, std::string_view bytes, const std::string& image)
{
    if (name.empty()) throw OutputError(cannot_write(what, "''", "an output needs a name"));
    std::optional<Target> target;
    try {
        target = target_for(what, name, StandardStreams{});
    } catch (const std::runtime_error& refused) {
        throw OutputError(refused.what());
    }
    write_whole(*target, bytes, image);
}

}  // namespace boardsim
