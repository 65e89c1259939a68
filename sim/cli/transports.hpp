// The lines of the board's UARTs to the world outside it: what a UART sends
// goes out on its transport, and what comes in is the UART's to receive.
//
// - A file, terminal, FIFO or device, and the process's stdout: output only,
//   through the run's outputs (outputs.hpp).
// - stdio: stdout out and stdin in; a terminal on stdin takes keys as they
//   are typed, without echo or line editing (Ctrl-C still stops the run),
//   and gets its settings back at the end.
// - pty: a pseudo-terminal of the simulator's own, in raw mode; its path is
//   shown on stderr and the run starts once a program has opened it (and
//   had 200 ms to set it up).
// - tcp:PORT: a raw TCP server on 127.0.0.1 for one client at a time; the
//   run starts once the first client has connected.
// - unix:PATH: the same on a Unix-domain socket at PATH; a socket a run left
//   there is replaced, anything else at the path refused, and the socket is
//   removed at the end.
// While no program has the pty open or no client is connected (after the
// first has gone), the bytes the UART sends are dropped, as on a serial line
// nobody listens to; a second client is turned away. A reader that takes
// bytes slowly holds the run back rather than lose any.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.hpp"
#include "cli/outputs.hpp"

namespace boardsim {

class Transport {
public:
    Transport() = default;
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Where the line goes, e.g. "pty /dev/pts/3", "tcp 127.0.0.1:4321", "stdio".
    virtual std::string where() const = 0;
    // Sends what the UART put on its line.
    virtual void send(std::string_view bytes) = 0;
    // Up to `limit` bytes that have come in, without waiting.
    virtual std::string receive(std::size_t /*limit*/) { return {}; }
    // Whether bytes may still come in (a program may yet open the pty, a
    // client connect, stdin has not ended).
    virtual bool takes_input() const { return false; }
    // A descriptor that becomes readable when input (or a client) is there;
    // -1 while there is none to wait on.
    virtual int input_descriptor() const { return -1; }
    // What the stop report says about the line, if anything.
    virtual std::string summary() const { return {}; }
};

// The transports of one run, by UART.
class Transports {
public:
    Transport* line(unsigned uart) const;
    const std::map<unsigned, std::unique_ptr<Transport>>& all() const { return lines_; }
    // Whether any line may still bring input.
    bool takes_input() const;
    // Waits until input may have come on a line, at most `limit` or until a
    // stop is asked for; returns how long it waited.
    std::chrono::steady_clock::duration wait_for_input(std::chrono::steady_clock::duration limit) const;

private:
    friend class TransportPlan;
    std::map<unsigned, std::unique_ptr<Transport>> lines_;
};

// The transports the command line asks for, checked before anything is
// opened: every TCP port and Unix socket is listened on already, so that a
// port in use or out of reach is one error line (std::runtime_error) with
// nothing opened.
class TransportPlan {
public:
    explicit TransportPlan(const Options& options);
    ~TransportPlan();

    // Makes the lines: the outputs' for files and stdout, a new pty for each
    // "pty" (its path on stderr), the listeners for the TCP ports; then waits
    // until every pty is open and every port has a client. nullopt if
    // `interrupted` says so while it waits.
    std::optional<Transports> open(Outputs& outputs, const std::function<bool()>& interrupted);

    struct Listener;

private:
    std::vector<UartLine> lines_;  // UART0 (the console) first
    std::map<unsigned, std::unique_ptr<Listener>> listeners_;
};

}  // namespace boardsim
