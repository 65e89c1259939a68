#include "cli/gdb_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>


namespace boardsim {

using sim::Machine;
using sim::Reg;
using sim::SimTime;
using sim::StopInfo;
using sim::StopReason;

namespace {

// The registers gdb is told of, in its numbering, which is the order of
// `Reg`. The type tells gdb to show an address.
struct RegisterEntry {
    std::string_view name;
    std::string_view type;
};
constexpr RegisterEntry kRegisters[] = {
    {"r0", ""}, {"r1", ""}, {"r2", ""}, {"r3", ""},   {"r4", ""},   {"r5", ""},   {"r6", ""},
    {"r7", ""}, {"r8", ""}, {"r9", ""}, {"r10", ""}, {"r11", ""}, {"r12", ""},
    {"sp", "data_ptr"}, {"lr", ""}, {"pc", "code_ptr"}, {"xpsr", ""},
};
constexpr std::size_t kRegisterCount = std::size(kRegisters);
static_assert(kRegisterCount == static_cast<std::size_t>(Reg::XPSR) + 1);
constexpr unsigned kSpNumber = static_cast<unsigned>(Reg::SP);
constexpr unsigned kPcNumber = static_cast<unsigned>(Reg::PC);

// Served to gdb so that it shows the M-profile registers instead of assuming
// the classic ARM set (r0-r15, the FPA registers and cpsr). The OS ABI keeps
// a gdb whose default is GNU/Linux from taking every address below 0x8000
// for the end of the stack, which would stop backtraces and "finish".
// (qXfer replies are binary data, but nothing here needs escaping.)
const std::string& target_description()
{
    static const std::string text = [] {
        std::string registers;
        for (const RegisterEntry& entry : kRegisters) {
            const std::string type = entry.type.empty() ? "" : fmt::format(" type=\"{}\"", entry.type);
            registers += fmt::format("<reg name=\"{}\" bitsize=\"32\"{}/>\n", entry.name, type);
        }
        return fmt::format("<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                           "<target version=\"1.0\">\n<architecture>arm</architecture>\n<osabi>none</osabi>\n"
                           "<feature name=\"org.gnu.gdb.arm.m-profile\">\n{}</feature>\n</target>\n",
                           registers);
    }();
    return text;
}

// Error replies.
constexpr std::string_view kNoMemory = "E01";   // nothing mapped there, or the bus refused
constexpr std::string_view kTooLarge = "E02";   // more than one packet can hold
constexpr std::string_view kMalformed = "E03";  // arguments that do not parse

// Signals in stop replies, as gdb numbers them.
constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigAbrt = 6;
constexpr int kSigSegv = 11;

// How often a run looks for Ctrl-C from gdb (simulated time).
constexpr SimTime kSlice = std::chrono::milliseconds(1);

constexpr int kSendAttempts = 8;

// ---- Hex text ---------------------------------------------------------------

std::uint8_t checksum(std::string_view payload)
{
    std::uint8_t sum = 0;
    for (char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return sum;
}

std::optional<std::uint32_t> parse_number(std::string_view hex)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (hex.empty() || error != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
    return value;
}

// "a<separator>b" as two hex numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_pair(std::string_view text, char separator)
{
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    const auto first = parse_number(text.substr(0, at));
    const auto second = parse_number(text.substr(at + 1));
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
}

std::string to_hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    text.reserve(2 * bytes.size());
    for (std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text)
{
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = parse_number(text.substr(i, 2));
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

// Words travel as their bytes in target order (little-endian).
void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (unsigned lane = 0; lane < 4; ++lane) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * lane)));
}

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (unsigned lane = 0; lane < 4; ++lane) value |= std::uint32_t{bytes[at + lane]} << (8 * lane);
    return value;
}

std::string word_to_hex(std::uint32_t value)
{
    std::vector<std::uint8_t> bytes;
    append_word(bytes, value);
    return to_hex(bytes);
}

std::optional<std::uint32_t> word_from_hex(std::string_view text)
{
    const auto bytes = from_hex(text);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    return word_at(*bytes, 0);
}

std::string hex_text(std::string_view text)
{
    return to_hex(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// ---- Memory as the debugger sees it -----------------------------------------

// Where a debugger access goes: memory through the core, register models
// through the bus (whole aligned words inside one register space), or nowhere.
enum class Route { Memory, Registers, Refused };

Route route_of(std::uint32_t address, std::size_t length)
{
    const std::uint64_t end = std::uint64_t{address} + length;
    if (end > 0x1'0000'0000) return Route::Refused;
    for (const sim::MemoryRegion& space : Machine::memory_regions()) {
        if (space.is_memory()) continue;
        const std::uint64_t space_end = std::uint64_t{space.base} + space.size;
        if (end <= space.base || address >= space_end) continue;
        const bool inside = address >= space.base && end <= space_end;
        const bool words = address % 4 == 0 && length % 4 == 0;
        // Never through the core's memory: a refused access there would
        // raise a fault in the image.
        return inside && words ? Route::Registers : Route::Refused;
    }
    return Route::Memory;
}

std::optional<std::vector<std::uint8_t>> read_target(Machine& machine, std::uint32_t address, std::uint32_t length)
{
    switch (route_of(address, length)) {
    case Route::Registers: {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t offset = 0; offset < length; offset += 4) {
            const auto word = machine.bus_read(address + offset);
            if (!word) return std::nullopt;
            append_word(bytes, *word);
        }
        return bytes;
    }
    case Route::Memory:
        try {
            return machine.read_memory(address, length);
        } catch (const std::out_of_range&) {
            return std::nullopt;
        }
    case Route::Refused: break;
    }
    return std::nullopt;
}

bool write_target(Machine& machine, std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    switch (route_of(address, bytes.size())) {
    case Route::Registers:
        for (std::size_t offset = 0; offset < bytes.size(); offset += 4) {
            if (!machine.bus_write(address + static_cast<std::uint32_t>(offset), word_at(bytes, offset))) return false;
        }
        return true;
    case Route::Memory:
        try {
            machine.write_memory(address, bytes);
            return true;
        } catch (const std::out_of_range&) {
            return false;
        }
    case Route::Refused: break;
    }
    return false;
}

// ---- Stops --------------------------------------------------------------------

int signal_of(const StopInfo& stop)
{
    switch (stop.reason) {
    case StopReason::Interrupted: return kSigInt;
    case StopReason::StuckInHandler:
    case StopReason::Lockup: return kSigSegv;
    case StopReason::ConfigurationError: return kSigAbrt;
    default: return kSigTrap;  // breakpoint, step, branch-to-self
    }
}

// Stops that deserve the simulator's own words on gdb's console.
bool needs_explaining(const StopInfo& stop) { return signal_of(stop) == kSigSegv || signal_of(stop) == kSigAbrt; }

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
    return sum && *sum == checksum(payload) ? Frame::Good : Frame::BadChecksum;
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
    const std::string frame = fmt::format("${}#{:02x}", payload, checksum(payload));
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

GdbCommands::GdbCommands(Machine& machine, SliceObserver observer)
    : machine_(machine), observer_(std::move(observer)), last_stop_(stop_here())
{
}

// The breakpoints are gdb's: they go when the session does.
GdbCommands::~GdbCommands()
{
    for (std::uint32_t address : breakpoints_) machine_.remove_breakpoint(address);
}

GdbCommands::Reply GdbCommands::handle(std::string_view packet, const std::function<bool()>& interrupted)
{
    switch (packet.empty() ? '\0' : packet[0]) {
    case 'c':
    case 's': return resume(packet, interrupted);
    case 'k': return {{}, SessionEnd::Killed};
    case 'D': return {{"OK"}, SessionEnd::Detached};
    default: return {{answer(packet)}, std::nullopt};
    }
}

// The commands answered with one packet.
std::string GdbCommands::answer(std::string_view packet)
{
    const std::string_view args = packet.substr(std::min<std::size_t>(1, packet.size()));
    switch (packet.empty() ? '\0' : packet[0]) {
    case '?': return stop_packet(last_stop_);
    case 'g': return read_registers();
    case 'G': return write_registers(args);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory(args);
    case 'Z':
    case 'z': return change_breakpoint(packet);
    case 'H': return "OK";  // one thread: every thread is it
    case 'q': return packet.starts_with("qRcmd,") ? monitor(packet.substr(6)) : query(packet);
    default: return "";  // unsupported, vCont? among them: gdb falls back to c and s
    }
}

std::string GdbCommands::query(std::string_view packet) const
{
    if (packet.starts_with("qSupported")) {
        return fmt::format("PacketSize={:x};qXfer:features:read+", RspChannel::kMaxPayload);
    }
    constexpr std::string_view kDescription = "qXfer:features:read:target.xml:";
    if (packet.starts_with(kDescription)) {
        const auto range = parse_pair(packet.substr(kDescription.size()), ',');
        if (!range) return std::string(kMalformed);
        const std::string& text = target_description();
        // Nothing asked, nothing given: "m" with no data would have a client
        // ask again for ever.
        if (range->first >= text.size() || range->second == 0) return "l";
        const std::size_t length = std::min<std::size_t>(range->second, RspChannel::kMaxPayload - 1);
        const std::string chunk = text.substr(range->first, length);
        return (range->first + chunk.size() == text.size() ? "l" : "m") + chunk;
    }
    // One process with one thread, attached to (so gdb detaches on quit).
    constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
        {"qAttached", "1"}, {"qC", "QC1"}, {"qfThreadInfo", "m1"}, {"qsThreadInfo", "l"}, {"qSymbol", "OK"}};
    for (const auto& [name, answer] : kFixed) {
        if (packet == name || (packet.starts_with(name) && packet[name.size()] == ':')) return std::string(answer);
    }
    return "";
}

// "monitor reset" in gdb: the core reset, as the board's reset button gives it.
std::string GdbCommands::monitor(std::string_view hex_command)
{
    const auto command = from_hex(hex_command);
    if (!command || std::string(command->begin(), command->end()) != "reset") return std::string(kMalformed);
    machine_.reset();
    last_stop_ = stop_here();
    return "OK";
}

std::string GdbCommands::read_registers() const
{
    std::string text;
    for (std::size_t i = 0; i < kRegisterCount; ++i) text += word_to_hex(machine_.reg(static_cast<Reg>(i)));
    return text;
}

std::string GdbCommands::write_registers(std::string_view hex)
{
    if (hex.size() != kRegisterCount * 8) return std::string(kMalformed);
    std::uint32_t values[kRegisterCount];
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        const auto value = word_from_hex(hex.substr(8 * i, 8));
        if (!value) return std::string(kMalformed);
        values[i] = *value;
    }
    for (std::size_t i = 0; i < kRegisterCount; ++i) machine_.set_reg(static_cast<Reg>(i), values[i]);
    return "OK";
}

std::string GdbCommands::read_register(std::string_view args) const
{
    const auto number = parse_number(args);
    if (!number || *number >= kRegisterCount) return std::string(kMalformed);
    return word_to_hex(machine_.reg(static_cast<Reg>(*number)));
}

std::string GdbCommands::write_register(std::string_view args)
{
    const std::size_t at = args.find('=');
    const auto number = parse_number(args.substr(0, at));
    const auto value = at == std::string_view::npos ? std::nullopt : word_from_hex(args.substr(at + 1));
    if (!number || *number >= kRegisterCount || !value) return std::string(kMalformed);
    machine_.set_reg(static_cast<Reg>(*number), *value);
    return "OK";
}

std::string GdbCommands::read_memory(std::string_view args)
{
    const auto range = parse_pair(args, ',');
    if (!range) return std::string(kMalformed);
    const auto [address, length] = *range;
    if (2 * std::size_t{length} > RspChannel::kMaxPayload) return std::string(kTooLarge);
    const auto bytes = read_target(machine_, address, length);
    return bytes ? to_hex(*bytes) : std::string(kNoMemory);
}

std::string GdbCommands::write_memory(std::string_view args)
{
    const std::size_t colon = args.find(':');
    const auto range = parse_pair(args.substr(0, colon), ',');
    const auto bytes = colon == std::string_view::npos ? std::nullopt : from_hex(args.substr(colon + 1));
    if (!range || !bytes || bytes->size() != range->second) return std::string(kMalformed);
    return write_target(machine_, range->first, *bytes) ? "OK" : std::string(kNoMemory);
}

// Z0/z0 (software) and Z1/z1 (hardware) breakpoints are the same here: stop
// addresses of the run, nothing written into the image.
std::string GdbCommands::change_breakpoint(std::string_view packet)
{
    if (packet.size() < 2 || (packet[1] != '0' && packet[1] != '1')) return "";  // watchpoints: unsupported
    const std::string_view args = packet.substr(2);
    const std::size_t kind = args.find(',', 1);
    const auto address = args.starts_with(',') ? parse_number(args.substr(1, kind - 1)) : std::nullopt;
    if (!address) return std::string(kMalformed);
    const std::uint32_t at = *address & ~1u;
    if (packet[0] == 'Z' && breakpoints_.insert(at).second) machine_.add_breakpoint(at);
    if (packet[0] == 'z' && breakpoints_.erase(at) != 0) machine_.remove_breakpoint(at);
    return "OK";
}

GdbCommands::Reply GdbCommands::resume(std::string_view packet, const std::function<bool()>& interrupted)
{
    if (packet.size() > 1) {
        const auto address = parse_number(packet.substr(1));
        if (!address) return {{std::string(kMalformed)}, std::nullopt};
        machine_.set_reg(Reg::PC, *address);
    }
    return stop_reply(packet[0] == 's' ? step() : continue_to_breakpoint(interrupted));
}

// One instruction: the core stops once it has used a cycle.
StopInfo GdbCommands::step()
{
    Machine::RunLimits limits;
    limits.max_cycles = machine_.cycles() + 1;
    return finish_run(machine_.run(limits));
}

// Runs until a breakpoint, a stop of the core or an interrupt from gdb; a
// breakpoint at the pc itself is left first.
StopInfo GdbCommands::continue_to_breakpoint(const std::function<bool()>& interrupted)
{
    Machine::RunLimits limits;
    limits.slice = kSlice;
    limits.between_slices = [this, &interrupted](Machine& machine) {
        if (observer_) observer_(machine);
        return !interrupted();
    };
    return finish_run(machine_.run(limits));
}

StopInfo GdbCommands::finish_run(StopInfo stop)
{
    if (observer_) observer_(machine_);
    return stop;
}

// The machine's state as a stop, without running an instruction.
StopInfo GdbCommands::stop_here()
{
    Machine::RunLimits limits;
    limits.max_cycles = machine_.cycles();
    return machine_.run(limits);
}

// "T" with the signal of the stop and the sp and pc as they are now.
std::string GdbCommands::stop_packet(const StopInfo& stop) const
{
    return fmt::format("T{:02x}{:02x}:{};{:02x}:{};", signal_of(stop), kSpNumber, word_to_hex(machine_.reg(Reg::SP)),
                       kPcNumber, word_to_hex(machine_.reg(Reg::PC)));
}

// A fault is explained on gdb's console ("O" packet) before the stop itself.
GdbCommands::Reply GdbCommands::stop_reply(StopInfo stop)
{
    last_stop_ = std::move(stop);
    Reply reply;
    if (needs_explaining(last_stop_)) reply.packets.push_back("O" + hex_text(last_stop_.report()));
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

}  // namespace

GdbServer::GdbServer(Machine& machine, std::uint16_t port, GdbCommands::SliceObserver observer)
    : machine_(machine),
      observer_(std::move(observer)),
      listener_(listen_on_loopback(port)),
      port_(bound_port(listener_))
{
}

GdbServer::Result GdbServer::serve()
{
    RspChannel channel(accept_client(listener_));
    GdbCommands commands(machine_, observer_);
    const auto interrupted = [&channel] { return channel.interrupt_requested(); };
    for (;;) {
        const auto packet = channel.receive();
        if (!packet) return {SessionEnd::Disconnected, commands.last_stop()};
        const GdbCommands::Reply reply = commands.handle(*packet, interrupted);
        for (const std::string& answer : reply.packets) channel.send(answer);
        if (reply.end) return {*reply.end, commands.last_stop()};
    }
}

}  // namespace boardsim
