// A GDB remote-serial-protocol server on the simulated board, so that
// `gdb-multiarch firmware.elf` with `target remote :PORT` (or `target
// extended-remote :PORT`) debugs the image as it runs in the simulator:
// registers, memory, breakpoints, stepping, continuing at the run's pace and
// up to its time limit, Ctrl-C, monitor commands, kill and run.
//
// Socket owns a descriptor, RspChannel frames packets on a connected socket,
// GdbCommands answers the packets on a Machine, and GdbServer listens on the
// loopback interface and runs one session at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.hpp"

namespace boardsim {

// Owns a file descriptor and closes it once.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The packet layer on one connected stream: "$payload#checksum" frames, each
// acknowledged by the receiver with '+' (good) or '-' (send it again).
class RspChannel {
public:
    // The largest payload taken or sent, announced to gdb as PacketSize.
    static constexpr std::size_t kMaxPayload = 0x4000;
    static constexpr char kInterrupt = 0x03;

    explicit RspChannel(Socket socket) : socket_(std::move(socket)) {}

    // The next packet's payload, acknowledged. A packet with a bad checksum is
    // answered with '-' and the resend awaited; an oversized one is answered
    // with "E02". Bytes between packets (acks, a stray interrupt) are skipped.
    // nullopt once the client has gone.
    std::optional<std::string> receive();
    // Frames and sends one payload, sending it again while the client answers
    // '-'. False once the client has gone.
    bool send(std::string_view payload);
    // Looks without waiting for an interrupt byte from the client; a client
    // that has gone counts as one (the run it interrupts ends the session).
    bool interrupt_requested();
    // Looks without waiting: whether the client has sent anything not taken
    // yet. A client that has gone has not (see open()).
    bool has_input();
    // Whether the connection is still there, as far as is known now.
    bool open();

private:
    std::optional<char> next_byte();
    std::optional<char> peek_byte();
    bool fill(bool wait);
    bool write_all(std::string_view bytes);
    enum class Frame { Good, BadChecksum, Oversized, Gone };
    Frame read_frame(std::string& payload);

    Socket socket_;
    std::string input_;      // received, not yet consumed
    std::size_t consumed_ = 0;
    bool closed_ = false;
};

// How a debugging session ended.
enum class SessionEnd {
    Detached,      // gdb sent D: the image runs on
    Killed,        // gdb killed the image (k, vKill) outside extended mode: the user is done with it
    Disconnected,  // the connection closed without either: the image runs on, unless it had ended
};

// Where in a run of gdb's the observer is called.
enum class RunPoint {
    Starting,       // a continue begins (the time gdb held the image stopped is not simulated)
    BetweenSlices,  // after every slice of a continue
    Stopped,        // after each stop, of a step too
};

// What the program around the server is told while gdb has the image run,
// e.g. to show the console and keep the pace.
using SliceObserver = std::function<void(sim::Machine&, RunPoint)>;

struct GdbSettings {
    SliceObserver observer;
    // The image's run ends here (total simulated time since reset), as it
    // does without gdb.
    std::optional<sim::SimTime> time_limit;
    // How much simulated time a continue runs between looks for Ctrl-C from
    // gdb (and the observer's look).
    sim::SimTime slice = std::chrono::milliseconds(1);
};

// The commands of the protocol, answered on the machine.
class GdbCommands {
public:
    explicit GdbCommands(sim::Machine& machine, GdbSettings settings = {});
    ~GdbCommands();
    GdbCommands(const GdbCommands&) = delete;
    GdbCommands& operator=(const GdbCommands&) = delete;

    struct Reply {
        std::vector<std::string> packets;  // sent in order (none for k and R)
        std::optional<SessionEnd> end;     // set when the session is over
    };
    // `interrupted` is polled between slices while the image runs.
    Reply handle(std::string_view packet, const std::function<bool()>& interrupted);

    // The machine's state at the last stop (or at the start of the session).
    const sim::StopInfo& last_stop() const { return last_stop_; }
    // Whether the image's run is over: gdb killed it (and has not run it
    // again), or it reached its time limit.
    bool run_over() const { return ended_.has_value(); }
    // Whether gdb runs in extended mode ("!"), where it stays connected
    // after a detach and a kill.
    bool extended() const { return extended_; }
    // What to report when the connection closes now: how the image ended,
    // if it did, else where it stands.
    sim::StopInfo stop_at_disconnect();

private:
    std::string answer(std::string_view packet);
    std::string query(std::string_view packet) const;
    static std::string xfer_chunk(const std::string& text, std::string_view offset_length);
    Reply monitor(std::string_view hex_command);
    std::string read_register(std::string_view args) const;
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args);
    std::string change_breakpoint(std::string_view packet);
    std::string change_watchpoint(std::string_view packet);
    std::string cause_field(const sim::StopInfo& stop) const;
    Reply v_packet(std::string_view packet);
    Reply resume(std::string_view packet, const std::function<bool()>& interrupted);
    Reply kill(std::optional<std::string> answer);
    std::string restart();

    sim::StopInfo step();
    sim::StopInfo continue_to_breakpoint(const std::function<bool()>& interrupted);
    sim::StopInfo finish_run(sim::StopInfo stop);
    sim::StopInfo stop_here(std::optional<sim::StopReason> reason = std::nullopt);
    void notify(RunPoint point);
    std::string stop_packet(const sim::StopInfo& stop) const;
    Reply stop_reply(sim::StopInfo stop);

    sim::Machine& machine_;
    GdbSettings settings_;
    std::set<std::uint32_t> breakpoints_;
    // gdb's watchpoints as it set them.
    struct Watchpoint {
        std::uint32_t address;
        std::uint32_t length;
        sim::WatchKind kind;
        bool operator==(const Watchpoint&) const = default;
    };
    std::vector<Watchpoint> watchpoints_;
    sim::StopInfo last_stop_;
    bool extended_ = false;  // gdb's extended mode ("!"): a kill leaves the session open
    // Set once the image's run has ended (its time limit, a kill in extended
    // mode) until gdb starts it again (run, monitor reset).
    std::optional<sim::StopInfo> ended_;
};

// Serves one client at a time, as QEMU's stub does: after a detach or a
// dropped connection the image runs on (the program around the server runs
// it) and a new client may attach; gdb in extended mode stays connected
// after its detach, and what it sends next halts the image and is served.
class GdbServer {
public:
    // Listens on 127.0.0.1:port (0: a free port, see port()); throws
    // std::runtime_error when the port cannot be had.
    GdbServer(sim::Machine& machine, std::uint16_t port, GdbSettings settings = {});
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    std::uint16_t port() const { return port_; }

    struct Result {
        SessionEnd end;
        sim::StopInfo stop;  // the last stop (the state at the start if gdb ran nothing)
        bool run_over;       // the image's run has ended (a kill, the time limit): nothing runs on
    };
    // Serves the connection that is still open and has spoken, else waits
    // for a new client; until it detaches, kills or goes.
    Result serve();
    // Looks without waiting: whether gdb wants the image, a new client
    // connecting or the connection kept after a detach speaking.
    bool client_waiting();

private:
    struct Connection;

    sim::Machine& machine_;
    GdbSettings settings_;
    Socket listener_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Connection> kept_;  // an extended-mode gdb that detached and stays connected
};

}  // namespace boardsim
