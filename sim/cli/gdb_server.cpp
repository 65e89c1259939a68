#include "cli/gdb_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "cli/gdb_memory.hpp"
#include "cli/gdb_protocol.hpp"
#include "cli/gdb_registers.hpp"

namespace boardsim {

using sim::Machine;
using sim::Reg;
using sim::SimTime;
using sim::StopInfo;
using sim::StopReason;
using rsp::from_hex;
using rsp::hex_text;
using rsp::parse_number;
using rsp::parse_pair;

namespace {

// Error replies.
constexpr std::string_view kNoMemory = "E01";   // nothing mapped there, or the bus refused
constexpr std::string_view kTooLarge = "E02";   // more than one packet can hold
constexpr std::string_view kMalformed = "E03";  // arguments that do not parse

// Signals in stop replies, as gdb numbers them.
constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigAbrt = 6;
constexpr int kSigKill = 9;
constexpr int kSigSegv = 11;

// How often a run looks for Ctrl-C from gdb (simulated time).

constexpr int kSendAttempts = 8;

// ---- Stops --------------------------------------------------------------------

// How gdb hears of a stop: the signal of its stop reply, and whether the
// simulator's own report is shown on gdb's console first (gdb's words for
// the signal alone would not say what happened).
struct StopKind {
    int signal;
    bool explained;
};

StopKind kind_of(const StopInfo& stop)
{
    switch (stop.reason) {
    case StopReason::Interrupted: return {kSigInt, false};
    case StopReason::StuckInHandler:
    case StopReason::Lockup: return {kSigSegv, true};
    case StopReason::ConfigurationError: return {kSigAbrt, true};
    case StopReason::Halted:
    case StopReason::TimeLimit: return {kSigTrap, true};  // the time limit is told as an exit
    default: return {kSigTrap, false};                    // breakpoint, step
    }
}

// gdb's names of its watchpoints in a stop reply, as Z2, Z3 and Z4 set them.
std::string_view watch_name(sim::WatchKind kind)
{
    switch (kind) {
    case sim::WatchKind::Write: return "watch";
    case sim::WatchKind::Read: return "rwatch";
    case sim::WatchKind::Access: return "awatch";
    }
    return "watch";
}

// A run that has ended tells gdb the program is gone: at the time limit it
// ended as a run without gdb ends, normally; a program's own exit
// (semihosting) with its status; a kill ends it by SIGKILL.
std::string exit_packet(const StopInfo& end)
{
    if (end.reason == StopReason::Exited) return fmt::format("W{:02x}", end.exit_status.value_or(1) & 0xFF);
    return end.reason == StopReason::TimeLimit ? "W00" : fmt::format("X{:02x}", kSigKill);
}

}  // namespace

// ---- Socket -------------------------------------------------------------------

Socket::~Socket()
{
    if (fd_ >= 0) ::close(fd_);
}

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// ---- RspChannel ---------------------------------------------------------------

bool RspChannel::fill(bool wait)
{
    if (closed_) return false;
    if (!wait) {
        pollfd ready{socket_.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) return false;
    }
    char buffer[4096];
    ssize_t received = 0;
    do {
        received = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        closed_ = true;
        return false;
    }
    if (consumed_ == input_.size()) input_.clear(), consumed_ = 0;
    input_.append(buffer, static_cast<std::size_t>(received));
    return true;
}

std::optional<char> RspChannel::peek_byte()
{
    if (consumed_ == input_.size() && !fill(true)) return std::nullopt;
    return input_[consumed_];
}

std::optional<char> RspChannel::next_byte()
{
    const auto byte = peek_byte();
    if (byte) ++consumed_;
    return byte;
}

bool RspChannel::write_all(std::string_view bytes)
{
    while (!bytes.empty() && !closed_) {
        const ssize_t sent = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) closed_ = true;
        else bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return !closed_;
}

// Reads the rest of a frame after its '$'. A '$' inside starts the frame
// again: the one before was cut off.
RspChannel::Frame RspChannel::read_frame(std::string& payload)
{
    bool oversized = false;
    for (;;) {
        const auto byte = next_byte();
        if (!byte) return Frame::Gone;
        if (*byte == '#') break;
        if (*byte == '$') {
            payload.clear();
            oversized = false;
        } else if (payload.size() < kMaxPayload) {
            payload += *byte;
        } else {
            oversized = true;
        }
    }
    std::string digits;
    for (int i = 0; i < 2; ++i) {
        const auto byte = next_byte();
        if (!byte) return Frame::Gone;
        digits += *byte;
    }
    // An oversized payload was cut short, so its checksum cannot be checked.
    if (oversized) return Frame::Oversized;
    const auto sum = parse_number(digits);
    return sum && *sum == rsp::checksum(payload) ? Frame::Good : Frame::BadChecksum;
}

std::optional<std::string> RspChannel::receive()
{
    for (;;) {
        const auto byte = next_byte();
        if (!byte) return std::nullopt;
        if (*byte != '$') continue;  // acks, interrupts and noise between packets
        std::string payload;
        switch (read_frame(payload)) {
        case Frame::Good:
            if (!write_all("+")) return std::nullopt;
            return payload;
        case Frame::BadChecksum:
            if (!write_all("-")) return std::nullopt;
            break;
        case Frame::Oversized:
            if (!write_all("+") || !send(kTooLarge)) return std::nullopt;
            break;
        case Frame::Gone: return std::nullopt;
        }
    }
}

bool RspChannel::send(std::string_view payload)
{
    const std::string frame = fmt::format("${}#{:02x}", payload, rsp::checksum(payload));
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (!write_all(frame)) return false;
        const auto ack = peek_byte();
        if (!ack) return false;
        if (*ack != '-') {
            // Anything but '+' begins the client's next packet; take it as the ack.
            if (*ack == '+') ++consumed_;
            return true;
        }
        ++consumed_;
    }
    return true;  // the client keeps refusing it: go on without
}

bool RspChannel::has_input()
{
    while (fill(false)) {
    }
    return consumed_ < input_.size();
}

bool RspChannel::open()
{
    while (fill(false)) {
    }
    return !closed_;
}

bool RspChannel::interrupt_requested()
{
    while (fill(false)) {
    }
    if (closed_) return true;
    const std::size_t at = input_.find(kInterrupt, consumed_);
    if (at == std::string::npos) return false;
    input_.erase(at, 1);
    return true;
}

// ---- GdbCommands --------------------------------------------------------------

namespace {

constexpr std::string_view kMonitorHelp =
    "boardsim monitor commands:\n"
    "  reset        reset the board as at power-on: every block and the core, which halts at\n"
    "               the reset vector (continue runs it; gdb -x sim/cli/boardsim.gdb shows\n"
    "               its new registers at once)\n"
    "  reset halt   the same\n"
    "  help         this list\n";

// gdb's console takes the simulator's reports in "O" packets of a size any
// client takes.
constexpr std::size_t kConsoleChunk = 2048;

void append_console(std::vector<std::string>& packets, std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); at += kConsoleChunk) {
        packets.push_back("O" + hex_text(text.substr(at, kConsoleChunk)));
    }
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

}  // namespace

GdbCommands::GdbCommands(Machine& machine, GdbSettings settings)
    : machine_(machine), settings_(std::move(settings)), last_stop_(stop_here())
{
}

// The breakpoints and watchpoints are gdb's: they go when the session does.
GdbCommands::~GdbCommands()
{
    for (std::uint32_t address : breakpoints_) machine_.remove_breakpoint(address);
    for (const Watchpoint& watch : watchpoints_) machine_.remove_watchpoint(watch.address, watch.length, watch.kind);
}

GdbCommands::Reply GdbCommands::handle(std::string_view packet, const std::function<bool()>& interrupted)
{
    switch (packet.empty() ? '\0' : packet[0]) {
    case 'c':
    case 'C':
    case 's':
    case 'S': return resume(packet, interrupted);
    case 'k': return kill(std::nullopt);
    case 'D': return {{"OK"}, SessionEnd::Detached};
    case 'R': restart(); return {};  // extended mode's restart has no reply
    case 'v': return v_packet(packet);
    case 'q':
        if (packet.starts_with("qRcmd,")) return monitor(packet.substr(6));
        [[fallthrough]];
    default: return {{answer(packet)}, std::nullopt};
    }
}

// The commands answered with one packet.
std::string GdbCommands::answer(std::string_view packet)
{
    const std::string_view args = packet.substr(std::min<std::size_t>(1, packet.size()));
    switch (packet.empty() ? '\0' : packet[0]) {
    case '?': return stop_packet(last_stop_);
    case '!': extended_ = true; return "OK";
    case 'g': return gdb_registers::read_all(machine_);
    case 'G': return gdb_registers::write_all(machine_, args) ? "OK" : std::string(kMalformed);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory(args);
    case 'Z':
    case 'z': return change_breakpoint(packet);
    case 'H': return "OK";  // one thread: every thread is it
    case 'q': return query(packet);
    default: return "";  // unsupported: gdb falls back (vCont? among them: to c and s)
    }
}

// The part OFFSET,LENGTH of a document gdb reads with qXfer: "m" and the
// part while more follows, "l" with the last part.
std::string GdbCommands::xfer_chunk(const std::string& text, std::string_view offset_length)
{
    const auto range = parse_pair(offset_length, ',');
    if (!range) return std::string(kMalformed);
    // Nothing asked, nothing given: "m" with no data would have a client
    // ask again for ever.
    if (range->first >= text.size() || range->second == 0) return "l";
    const std::size_t length = std::min<std::size_t>(range->second, RspChannel::kMaxPayload - 1);
    const std::string chunk = text.substr(range->first, length);
    return (range->first + chunk.size() == text.size() ? "l" : "m") + chunk;
}

std::string GdbCommands::query(std::string_view packet) const
{
    if (packet.starts_with("qSupported")) {
        return fmt::format("PacketSize={:x};qXfer:features:read+;qXfer:memory-map:read+", RspChannel::kMaxPayload);
    }
    constexpr std::string_view kDescription = "qXfer:features:read:target.xml:";
    if (packet.starts_with(kDescription)) return xfer_chunk(gdb_registers::target_description(), packet.substr(kDescription.size()));
    constexpr std::string_view kMemoryMap = "qXfer:memory-map:read::";
    if (packet.starts_with(kMemoryMap)) return xfer_chunk(gdb_memory::memory_map_xml(machine_), packet.substr(kMemoryMap.size()));
    // One process with one thread; none once the image's run has ended,
    // until gdb runs it again. Attached to, so that gdb's quit detaches and
    // the image runs on; in extended mode started by the server, so that
    // quit kills it and the run ends.
    if (ended_ && packet == "qfThreadInfo") return "l";
    if (packet == "qAttached" || packet.starts_with("qAttached:")) return extended_ ? "0" : "1";
    constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
        {"qC", "QC1"}, {"qfThreadInfo", "m1"}, {"qsThreadInfo", "l"}, {"qSymbol", "OK"}};
    for (const auto& [name, answer] : kFixed) {
        if (packet == name || (packet.starts_with(name) && packet[name.size()] == ':')) return std::string(answer);
    }
    return "";
}

// gdb's "monitor" commands: what they say goes to gdb's console, then "OK".
GdbCommands::Reply GdbCommands::monitor(std::string_view hex_command)
{
    const auto bytes = from_hex(hex_command);
    if (!bytes) return {{std::string(kMalformed)}, std::nullopt};
    const std::string text(bytes->begin(), bytes->end());
    const std::string_view command = trimmed(text);
    std::string said;
    if (command == "reset" || command == "reset halt") {
        restart();
        said = fmt::format("boardsim: reset; the core is halted at {}\n", last_stop_.where);
    } else if (command == "help" || command.empty()) {
        said = kMonitorHelp;
    } else {
        said = fmt::format("boardsim: no monitor command '{}' (monitor help lists them)\n", command);
    }
    Reply reply;
    append_console(reply.packets, said);
    reply.packets.push_back("OK");
    return reply;
}

std::string GdbCommands::read_register(std::string_view args) const
{
    const auto number = parse_number(args);
    const auto value = number ? gdb_registers::read(machine_, *number) : std::nullopt;
    return value ? *value : std::string(kMalformed);
}

std::string GdbCommands::write_register(std::string_view args)
{
    const std::size_t at = args.find('=');
    const auto number = parse_number(args.substr(0, at));
    if (!number || at == std::string_view::npos) return std::string(kMalformed);
    return gdb_registers::write(machine_, *number, args.substr(at + 1)) ? "OK" : std::string(kMalformed);
}

std::string GdbCommands::read_memory(std::string_view args)
{
    const auto range = parse_pair(args, ',');
    if (!range) return std::string(kMalformed);
    const auto [address, length] = *range;
    if (2 * std::size_t{length} > RspChannel::kMaxPayload) return std::string(kTooLarge);
    const auto bytes = gdb_memory::read(machine_, address, length);
    return bytes ? rsp::to_hex(*bytes) : std::string(kNoMemory);
}

std::string GdbCommands::write_memory(std::string_view args)
{
    const std::size_t colon = args.find(':');
    const auto range = parse_pair(args.substr(0, colon), ',');
    const auto bytes = colon == std::string_view::npos ? std::nullopt : from_hex(args.substr(colon + 1));
    if (!range || !bytes || bytes->size() != range->second) return std::string(kMalformed);
    return gdb_memory::write(machine_, range->first, *bytes) ? "OK" : std::string(kNoMemory);
}

// Z0/z0 (software) and Z1/z1 (hardware) breakpoints are the same here: stop
// addresses of the run, nothing written into the image. Watchpoints (Z2-Z4)
// are not supported yet.
std::string GdbCommands::change_breakpoint(std::string_view packet)
{
    if (packet.size() < 2) return "";
    if (packet[1] >= '2' && packet[1] <= '4') return change_watchpoint(packet);
    if (packet[1] != '0' && packet[1] != '1') return "";
    const std::string_view args = packet.substr(2);
    const std::size_t kind = args.find(',', 1);
    const auto address = args.starts_with(',') ? parse_number(args.substr(1, kind - 1)) : std::nullopt;
    if (!address) return std::string(kMalformed);
    const std::uint32_t at = *address & ~1u;
    if (packet[0] == 'Z' && breakpoints_.insert(at).second) machine_.add_breakpoint(at);
    if (packet[0] == 'z' && breakpoints_.erase(at) != 0) machine_.remove_breakpoint(at);
    return "OK";
}

// Z2/z2 (write), Z3/z3 (read) and Z4/z4 (access) watchpoints, ",ADDR,LENGTH":
// the machine's, which see every load and store the program makes.
std::string GdbCommands::change_watchpoint(std::string_view packet)
{
    constexpr sim::WatchKind kKinds[] = {sim::WatchKind::Write, sim::WatchKind::Read, sim::WatchKind::Access};
    const sim::WatchKind kind = kKinds[packet[1] - '2'];
    const std::string_view args = packet.substr(2);
    const auto range = args.starts_with(',') ? parse_pair(args.substr(1), ',') : std::nullopt;
    if (!range || range->second == 0 || std::uint64_t{range->first} + range->second > 0x1'0000'0000) {
        return std::string(kMalformed);
    }
    const Watchpoint watch{range->first, range->second, kind};
    const auto known = std::find(watchpoints_.begin(), watchpoints_.end(), watch);
    if (packet[0] == 'Z' && known == watchpoints_.end()) {
        machine_.add_watchpoint(watch.address, watch.length, watch.kind);
        watchpoints_.push_back(watch);
    }
    if (packet[0] == 'z' && known != watchpoints_.end()) {
        machine_.remove_watchpoint(watch.address, watch.length, watch.kind);
        watchpoints_.erase(known);
    }
    return "OK";
}

// The field a stop reply names its cause in: for a watchpoint's stop, the
// kind of the watchpoint gdb set there ("watch", "rwatch", "awatch") and the
// address, so that gdb shows the old and the new value.
std::string GdbCommands::cause_field(const StopInfo& stop) const
{
    if (stop.reason != StopReason::Watchpoint || !stop.watch) return {};
    const std::uint32_t address = stop.watch->address;
    std::optional<sim::WatchKind> set;
    for (const Watchpoint& watch : watchpoints_) {
        if (address + stop.watch->size <= watch.address || address >= watch.address + watch.length) continue;
        const bool matches = watch.kind == sim::WatchKind::Access || watch.kind == stop.watch->kind;
        if (matches && (!set || watch.kind != sim::WatchKind::Access)) set = watch.kind;
    }
    return fmt::format("{}:{:x};", watch_name(set.value_or(stop.watch->kind)), address);
}

// vKill and vRun, gdb's kill and run; no other v packet (vCont and
// vMustReplyEmpty among them) is supported.
GdbCommands::Reply GdbCommands::v_packet(std::string_view packet)
{
    if (packet.starts_with("vKill;")) return kill("OK");
    if (packet.starts_with("vRun;")) return {{restart()}, std::nullopt};
    return {{""}, std::nullopt};
}

// c[addr], s[addr], Csig[;addr], Ssig[;addr]. A bare-metal core has no
// signal to be given, so a continue with one is a plain continue.
GdbCommands::Reply GdbCommands::resume(std::string_view packet, const std::function<bool()>& interrupted)
{
    const bool with_signal = packet[0] == 'C' || packet[0] == 'S';
    std::string_view address = packet.substr(1);
    if (with_signal) {
        const std::size_t semicolon = address.find(';');
        if (!parse_number(address.substr(0, semicolon))) return {{std::string(kMalformed)}, std::nullopt};
        address = semicolon == std::string_view::npos ? std::string_view{} : address.substr(semicolon + 1);
    }
    const auto pc = address.empty() ? std::nullopt : parse_number(address);
    if (!address.empty() && !pc) return {{std::string(kMalformed)}, std::nullopt};
    if (ended_) return {{exit_packet(*ended_)}, std::nullopt};
    if (pc) machine_.set_reg(Reg::PC, *pc);
    const bool one_step = packet[0] == 's' || packet[0] == 'S';
    return stop_reply(one_step ? step() : continue_to_breakpoint(interrupted));
}

// Outside extended mode a kill ends the session; in it the image stays
// ended until gdb runs it again.
GdbCommands::Reply GdbCommands::kill(std::optional<std::string> answer)
{
    last_stop_ = stop_here(StopReason::Killed);
    ended_ = last_stop_;
    Reply reply;
    if (answer) reply.packets.push_back(std::move(*answer));
    if (!extended_) reply.end = SessionEnd::Killed;
    return reply;
}

// The image from reset, halted before its first instruction; the stop reply
// of a new run.
std::string GdbCommands::restart()
{
    machine_.reset();
    ended_.reset();
    last_stop_ = stop_here();
    return stop_packet(last_stop_);
}

StopInfo GdbCommands::stop_at_disconnect()
{
    if (ended_) return *ended_;
    StopInfo stop = stop_here(StopReason::Interrupted);
    stop.message = "gdb's connection closed without a detach or kill";
    return stop;
}

// One instruction: the core stops once it has used a cycle.
StopInfo GdbCommands::step()
{
    Machine::RunLimits limits;
    limits.max_cycles = machine_.cycles() + 1;
    limits.max_time = settings_.time_limit;
    return finish_run(machine_.run(limits));
}

// Runs until a breakpoint, a stop of the core, the time limit or an
// interrupt from gdb; a breakpoint at the pc itself is left first.
StopInfo GdbCommands::continue_to_breakpoint(const std::function<bool()>& interrupted)
{
    Machine::RunLimits limits;
    limits.max_time = settings_.time_limit;
    limits.slice = settings_.slice;
    limits.between_slices = [this, &interrupted](Machine&) {
        notify(RunPoint::BetweenSlices);
        return !interrupted();
    };
    notify(RunPoint::Starting);
    return finish_run(machine_.run(limits));
}

StopInfo GdbCommands::finish_run(StopInfo stop)
{
    notify(RunPoint::Stopped);
    return stop;
}

void GdbCommands::notify(RunPoint point)
{
    if (settings_.observer) settings_.observer(machine_, point);
}

// The machine's state as a stop, without running an instruction.
StopInfo GdbCommands::stop_here(std::optional<StopReason> reason)
{
    Machine::RunLimits limits;
    limits.max_cycles = machine_.cycles();
    StopInfo stop = machine_.run(limits);
    if (reason) stop.reason = *reason;
    return stop;
}

// "T" with the signal of the stop and the sp and pc as they are now; once
// the run has ended, how it ended.
std::string GdbCommands::stop_packet(const StopInfo& stop) const
{
    if (ended_) return exit_packet(*ended_);
    return fmt::format("T{:02x}{}{:02x}:{};{:02x}:{};", kind_of(stop).signal, cause_field(stop),
                       gdb_registers::kSpNumber, rsp::word_to_hex(machine_.reg(Reg::SP)), gdb_registers::kPcNumber,
                       rsp::word_to_hex(machine_.reg(Reg::PC)));
}

// A stop gdb's words would not explain is told on its console ("O"
// packets) before the stop itself. The time limit ends the image's run.
GdbCommands::Reply GdbCommands::stop_reply(StopInfo stop)
{
    last_stop_ = std::move(stop);
    if (last_stop_.reason == StopReason::TimeLimit || last_stop_.reason == StopReason::Exited) ended_ = last_stop_;
    Reply reply;
    if (kind_of(last_stop_).explained) append_console(reply.packets, last_stop_.report());
    reply.packets.push_back(stop_packet(last_stop_));
    return reply;
}

// ---- GdbServer ----------------------------------------------------------------

namespace {

[[noreturn]] void fail(std::string_view what, int error = errno)
{
    throw std::runtime_error(fmt::format("gdb server: {}: {}", what, std::strerror(error)));
}

Socket listen_on_loopback(std::uint16_t port)
{
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0) fail("cannot open a socket");
    const int yes = 1;
    ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from other hosts
    if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(listener.fd(), 1) < 0) {
        const int error = errno;
        fail(fmt::format("cannot listen on 127.0.0.1:{}", port), error);
    }
    return listener;
}

std::uint16_t bound_port(const Socket& listener)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &size) < 0) fail("cannot read the port");
    return ntohs(address.sin_port);
}

Socket accept_client(const Socket& listener)
{
    int fd = -1;
    do {
        fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("cannot accept a connection");
    // Packets are small and answered one by one: send each at once.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return Socket(fd);
}

bool listener_ready(const Socket& listener)
{
    pollfd ready{listener.fd(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

}  // namespace

// One client's connection and the state of its session (its breakpoints,
// extended mode), which go with it.
struct GdbServer::Connection {
    Connection(Socket socket, Machine& machine, const GdbSettings& settings)
        : channel(std::move(socket)), commands(machine, settings)
    {
    }
    RspChannel channel;
    GdbCommands commands;
};

GdbServer::GdbServer(Machine& machine, std::uint16_t port, GdbSettings settings)
    : machine_(machine),
      settings_(std::move(settings)),
      listener_(listen_on_loopback(port)),
      port_(bound_port(listener_))
{
}

GdbServer::~GdbServer() = default;

bool GdbServer::client_waiting()
{
    if (kept_ && kept_->channel.has_input()) return true;
    if (kept_ && !kept_->channel.open()) kept_.reset();
    return listener_ready(listener_);
}

GdbServer::Result GdbServer::serve()
{
    // A new client takes over from one that detached and stayed.
    if (!kept_ || !kept_->channel.has_input() || listener_ready(listener_)) {
        kept_.reset();
        kept_ = std::make_unique<Connection>(accept_client(listener_), machine_, settings_);
    }
    std::unique_ptr<Connection> connection = std::move(kept_);
    RspChannel& channel = connection->channel;
    GdbCommands& commands = connection->commands;
    const auto interrupted = [&channel] { return channel.interrupt_requested(); };
    for (;;) {
        const auto packet = channel.receive();
        if (!packet) return {SessionEnd::Disconnected, commands.stop_at_disconnect(), commands.run_over()};
        const GdbCommands::Reply reply = commands.handle(*packet, interrupted);
        for (const std::string& answer : reply.packets) channel.send(answer);
        if (!reply.end) continue;
        Result result{*reply.end, commands.last_stop(), *reply.end == SessionEnd::Killed || commands.run_over()};
        // gdb in extended mode stays connected after its detach.
        if (*reply.end == SessionEnd::Detached && commands.extended()) kept_ = std::move(connection);
        return result;
    }
}

}  // namespace boardsim
