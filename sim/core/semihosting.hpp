// ARM semihosting: a program asks its host for I/O, time and its exit with
// BKPT 0xAB (Thumb), the operation in r0 and its argument (a value, or the
// address of a block of words) in r1; the answer goes back in r0. Off unless
// asked for: a BKPT is then the debug event it is on the chip.
//
// The calls run at the simulated moment of their BKPT and take no simulated
// time beyond the instruction's. Every guest pointer and length is checked:
// one the board cannot read or write makes the call fail (-1, errno EFAULT)
// and never reaches the host. The console handles (":tt") and the feature
// file (":semihosting-features") are kept here; the host supplies the
// console's bytes and the files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cpu.hpp"
#include "core/time_base.hpp"

namespace sim {

class Execution;

// A file as the host opened it for the program.
class SemihostingFile {
public:
    virtual ~SemihostingFile() = default;
    // Bytes written; -errno on failure.
    virtual long write(std::string_view bytes) = 0;
    // Up to `most` bytes (fewer at the end of the file); nullopt and `error` on failure.
    virtual std::optional<std::string> read(std::size_t most, int& error) = 0;
    // 0, or -errno.
    virtual int seek(std::uint64_t position) = 0;
    // The length, or -errno.
    virtual long long length() = 0;
};

// What the calls reach outside the board.
class SemihostingHost {
public:
    virtual ~SemihostingHost() = default;
    // The program's console (":tt" opened for writing, WRITEC, WRITE0).
    virtual void write_console(std::string_view bytes) = 0;
    // Up to `most` bytes of the console's input; empty at its end.
    virtual std::string read_console(std::size_t most) = 0;
    // A file beneath the directory the user named, in fopen's mode ("r",
    // "wb", "a+"...); null and `error` (an errno value) when it cannot be had.
    virtual std::unique_ptr<SemihostingFile> open_file(std::string_view name, std::string_view mode, int& error) = 0;
};

class Semihosting {
public:
    // The operations, as the standard numbers them.
    enum Operation : std::uint32_t {
        kOpen = 0x01, kClose = 0x02, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05, kRead = 0x06,
        kReadC = 0x07, kIsError = 0x08, kIsTty = 0x09, kSeek = 0x0A, kFlen = 0x0C, kClock = 0x10,
        kTime = 0x11, kErrno = 0x13, kGetCmdline = 0x15, kHeapInfo = 0x16, kExit = 0x18,
        kExitExtended = 0x20, kElapsed = 0x30, kTickFreq = 0x31,
    };
    static constexpr std::uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
    static constexpr std::uint32_t kTicksPerSecond = 1'000'000'000;  // SYS_ELAPSED counts nanoseconds

    // Whether the program's memory holds [address, address + size) as plain
    // memory it may read (or write): never registers, whose reads act.
    using Reachable = std::function<bool(std::uint32_t address, std::uint64_t size, bool write)>;

    Semihosting(Cpu& cpu, TimeBase& time, Execution& execution, SemihostingHost& host, Reachable reachable,
                std::string command_line);
    ~Semihosting();

    // The core met a BKPT at its pc: if it is a semihosting call, makes the
    // call, puts its answer in r0, has the program go on after it (or stop,
    // for an exit) and returns true; else false (a debug event).
    bool take_call();
    // The status the program exited with (SYS_EXIT, SYS_EXIT_EXTENDED).
    std::optional<int> exit_status() const { return exit_status_; }
    // A reset: the files are closed and the program starts again.
    void reset();

private:
    struct Handle;
    std::uint32_t perform(std::uint32_t operation, std::uint32_t argument);
    std::uint32_t open(std::uint32_t block);
    std::uint32_t close(std::uint32_t block);
    std::uint32_t write(std::uint32_t block);
    std::uint32_t read(std::uint32_t block);
    std::uint32_t read_char();
    std::uint32_t is_tty(std::uint32_t block);
    std::uint32_t seek(std::uint32_t block);
    std::uint32_t file_length(std::uint32_t block);
    std::uint32_t command_line(std::uint32_t block);
    std::uint32_t heap_info(std::uint32_t block);
    std::uint32_t elapsed(std::uint32_t address);
    std::uint32_t exit(std::uint32_t reason, std::uint32_t subcode);

    // Guest memory: false when any byte of it cannot be reached.
    bool read_words(std::uint32_t address, std::uint32_t* words, std::size_t count) const;
    std::optional<std::string> read_bytes(std::uint32_t address, std::uint32_t length) const;
    std::optional<std::string> read_string(std::uint32_t address) const;
    bool write_bytes(std::uint32_t address, std::string_view bytes);
    // A failed call: r0 is -1 and SYS_ERRNO tells `error`.
    std::uint32_t fail(int error);
    Handle* handle(std::uint32_t number);

    Cpu& cpu_;
    TimeBase& time_;
    Execution& execution_;
    SemihostingHost& host_;
    Reachable reachable_;
    std::string command_line_;
    std::map<std::uint32_t, std::unique_ptr<Handle>> handles_;
    std::uint32_t next_handle_ = 1;
    int errno_ = 0;
    std::optional<int> exit_status_;
};

}  // namespace sim
