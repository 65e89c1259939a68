// Where a run's results go (the console, the trace, the waveform), handled so
// that no data is ever lost:
//
// - Every output is checked before any is opened: one that is the image being
//   run, or that two outputs share (the same device and inode, or the same
//   new path), is refused, as is a directory, a missing directory, or a
//   place that cannot be written. Only a character device (a terminal,
//   /dev/null) may take more than one output.
// - A regular file (or a new one) is written under a temporary name in its
//   own directory and put under its final name when the run ends, so that a
//   run that fails never leaves a file half-written and never empties one
//   that was there. A run cut short (Ctrl-C, SIGTERM) keeps what it wrote.
// - Anything else (a terminal, a FIFO, a device, the process's own stdout
//   and stderr) is written as it is and never truncated.
// - A failed write is kept with the output and ends the run; nothing here
//   throws once the outputs are open.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"

namespace boardsim {

// Which standard descriptors the process was started without. Each missing
// one is opened on /dev/null, so that no file opened later takes its number
// and receives what was meant for it.
struct StandardStreams {
    bool stdout_closed = false;
    bool stderr_closed = false;
};
StandardStreams reserve_standard_streams();

class Output {
public:
    enum class Kind {
        Inherited,  // stdout or stderr as the process got it
        File,       // a regular file, written under a temporary name until kept
        Stream,     // a terminal, FIFO or device, written as it is
    };
    enum class State {
        Good,
        ReaderGone,  // a pipe or FIFO whose reader has closed it
        Failed,      // any other failed write (a full disk, a device error)
    };

    // stdout (fd 1) or stderr (fd 2), never closed here.
    static std::unique_ptr<Output> inherited(int fd, std::string what);
    // A descriptor opened for `path`; a File's `temporary` is renamed to
    // `path` by keep().
    Output(Kind kind, int fd, std::string what, std::string name, std::string path, std::string temporary);
    ~Output();  // a File not kept is removed: the file under the final name stays as it was
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    const std::string& what() const { return what_; }  // "console", "trace", "waveform", "coverage", "test report", "UART1 line", "ITM output"
    const std::string& name() const { return name_; }  // as the user named it, or "stdout"/"stderr"
    bool is_terminal() const { return terminal_; }

    // Buffers the bytes; writes them out once enough have gathered. After a
    // failure further bytes are dropped.
    void write(std::string_view bytes);
    // Writes out everything buffered.
    void flush();
    State state() const { return state_; }
    // One line naming the output and the failure, e.g. "cannot write the
    // console to /dev/full: No space left on device".
    const std::string& failure() const { return failure_; }

    // The end of the run for this output: writes out what is buffered and
    // puts a File under its final name. A failed output is discarded instead.
    void keep();

private:
    void write_out(std::string_view bytes);
    void fail(int error);
    void discard();

    Kind kind_;
    int fd_;
    std::string what_;
    std::string name_;
    std::string path_;
    std::string temporary_;
    bool terminal_ = false;
    bool done_ = false;
    std::string buffer_;
    State state_ = State::Good;
    std::string failure_;
};

// An output that cannot or must not be written, as one line.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One output written whole at once (a script's coverage file), the way the
// command line writes its outputs: refused if it is the image `image` or a
// directory, a regular file written under a temporary name and renamed (its
// links followed, its permissions kept), a terminal, FIFO or device written
// as it is. Throws OutputError; a file that was there stays as it was then.
void write_output(const std::string& what, const std::string& name, std::string_view bytes, const std::string& image);

// The outputs of one run, open.
struct Outputs {
    std::unique_ptr<Output> console;   // null: the console goes to a pty or a TCP port
    std::map<unsigned, std::unique_ptr<Output>> uart_lines;  // the other UARTs' files or stdout
    std::unique_ptr<Output> errors;    // stderr: LED log lines, the trace unless it has a file
    std::unique_ptr<Output> trace;     // null: the trace goes to `errors`
    std::unique_ptr<Output> waveform;  // null: no waveform
    std::unique_ptr<Output> coverage;  // null: no coverage
    std::unique_ptr<Output> profile;   // null: no profile
    std::unique_ptr<Output> block_state;  // null: the blocks' state is not kept
    std::unique_ptr<Output> junit;     // null: no test report
    // Where the ITM's stimulus ports go, each file with its ports (a bit each).
    struct ItmFile {
        std::uint32_t ports;
        std::unique_ptr<Output> output;
    };
    std::vector<ItmFile> itm;
    // The program's semihosting console; null: none, or with the console on stdout.
    std::unique_ptr<Output> semihosting;

    Output& trace_output() { return trace ? *trace : *errors; }
    // The first output that failed (reader gone or write error), if any.
    const Output* first_failure() const;
    void flush_all();
    // keep() on every output.
    void keep_all();
    // Every output, console first.
    std::vector<Output*> all() const;
};

// The outputs asked for on the command line, checked but not yet opened.
class OutputPlan {
public:
    // Checks every output against the image, against each other and
    // against the standard streams in use; throws std::runtime_error with
    // one line when one cannot or must not be written. Opens nothing.
    OutputPlan(const Options& options, const StandardStreams& streams);
    ~OutputPlan();

    // Opens every output: temporary files for regular files, the others as
    // they are. On a failure removes what it created and throws
    // std::runtime_error with one line. `interrupted` is asked when an open
    // that waits (a FIFO without a reader) is broken by a signal: if it says
    // yes, everything opened so far is let go and the answer is nullopt.
    std::optional<Outputs> open(const std::function<bool()>& interrupted) const;

    struct Target;

private:
    std::vector<Target> targets_;
};

}  // namespace boardsim
