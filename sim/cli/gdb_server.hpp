// A GDB remote-serial-protocol server on the simulated board, so that
// `gdb-multiarch firmware.elf` with `target remote :PORT` debugs the image as
// it runs in the simulator: registers, memory, breakpoints, stepping,
// continuing and Ctrl-C.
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

#include "core/machine.hpp"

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
    Detached,      // gdb sent D: the image may run on
    Killed,        // gdb sent k: the user is done with the image
    Disconnected,  // the connection closed without either
};

// The commands of the protocol, answered on the machine.
class GdbCommands {
public:
    // Called after every slice of a run and after each stop, e.g. to show
    // the console output while gdb has the image running.
    using SliceObserver = std::function<void(sim::Machine&)>;

    explicit GdbCommands(sim::Machine& machine, SliceObserver observer = {});
    ~GdbCommands();
    GdbCommands(const GdbCommands&) = delete;
    GdbCommands& operator=(const GdbCommands&) = delete;

    struct Reply {
        std::vector<std::string> packets;  // sent in order (none for k)
        std::optional<SessionEnd> end;     // set when the session is over
    };
    // `interrupted` is polled between slices while the image runs.
    Reply handle(std::string_view packet, const std::function<bool()>& interrupted);

    // The machine's state at the last stop (or at the start of the session).
    const sim::StopInfo& last_stop() const { return last_stop_; }

private:
    std::string answer(std::string_view packet);
    std::string query(std::string_view packet) const;
    std::string monitor(std::string_view hex_command);
    std::string read_registers() const;
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args) const;
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args);
    std::string change_breakpoint(std::string_view packet);
    Reply resume(std::string_view packet, const std::function<bool()>& interrupted);

    sim::StopInfo step();
    sim::StopInfo continue_to_breakpoint(const std::function<bool()>& interrupted);
    sim::StopInfo finish_run(sim::StopInfo stop);
    sim::StopInfo stop_here();
    std::string stop_packet(const sim::StopInfo& stop) const;
    Reply stop_reply(sim::StopInfo stop);

    sim::Machine& machine_;
    SliceObserver observer_;
    std::set<std::uint32_t> breakpoints_;
    sim::StopInfo last_stop_;
};

class GdbServer {
public:
    // Listens on 127.0.0.1:port (0: a free port, see port()); throws
    // std::runtime_error when the port cannot be had.
    GdbServer(sim::Machine& machine, std::uint16_t port, GdbCommands::SliceObserver observer = {});

    std::uint16_t port() const { return port_; }

    struct Result {
        SessionEnd end;
        sim::StopInfo stop;  // the last stop (the state at the start if gdb ran nothing)
    };
    // Waits for one client and serves it until it detaches, kills or goes.
    Result serve();

private:
    sim::Machine& machine_;
    GdbCommands::SliceObserver observer_;
    Socket listener_;
    std::uint16_t port_ = 0;
};

}  // namespace boardsim
