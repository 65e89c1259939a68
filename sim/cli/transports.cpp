#include "cli/transports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/signals.hpp"

namespace boardsim {

namespace {

using namespace std::chrono_literals;

// How often a wait looks again at what poll() cannot tell: a program that
// opens the pty, a stop asked for.
constexpr auto kLookAgain = 20ms;
// A program that opens a terminal sets it up and flushes what it holds (as
// pyserial and many terminal programs do): the run starts this long after
// the pty was opened, so that nothing the board sends is flushed away.
constexpr auto kPtySetUp = 200ms;
// At the end of the run the reader is given this long at most to take what
// is still on its way: closing a pty throws away what its reader has not
// read, and closing a socket with input unread may reset the connection.
constexpr auto kDrainLimit = 2s;
constexpr int kEmptyLooks = 3;
constexpr std::size_t kReadChunk = 4096;

// A descriptor that is closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Waits until `done` says yes, looking again every little while, or until
// `limit` has passed; also after a stop was asked for, so that a run cut
// short still delivers what it sent.
void linger(const std::function<bool()>& done, std::chrono::steady_clock::duration limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kLookAgain);
}

std::string uart_name(unsigned uart) { return uart == 0 ? "UART0 (the console)" : fmt::format("UART{}", uart); }

std::string dropped_summary(std::uint64_t dropped, std::string_view while_what)
{
    if (dropped == 0) return {};
    return fmt::format("{} byte{} dropped while {}", dropped, dropped == 1 ? "" : "s", while_what);
}

// Writes every byte to a non-blocking descriptor, waiting while its reader
// is slow; false once the reader has gone (or a stop is asked for), with the
// rest not written.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (StopSignals::requested()) return false;
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 100) > 0 && (ready.revents & (POLLHUP | POLLERR))) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Up to `limit` bytes from a readable descriptor; nullopt at its end (or an
// error that ends it), empty when nothing is there now.
std::optional<std::string> read_some(int fd, std::size_t limit)
{
    pollfd ready{fd, POLLIN, 0};
    if (limit == 0 || ::poll(&ready, 1, 0) <= 0) return std::string();
    std::array<char, kReadChunk> buffer;
    const ssize_t count = ::read(fd, buffer.data(), std::min(limit, buffer.size()));
    if (count > 0) return std::string(buffer.data(), static_cast<std::size_t>(count));
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return std::string();
    return std::nullopt;
}

// ---- Files and stdout ------------------------------------------------------------

class OutputTransport final : public Transport {
public:
    explicit OutputTransport(Output& output) : output_(output) {}
    std::string where() const override { return output_.name(); }
    void send(std::string_view bytes) override { output_.write(bytes); }

private:
    Output& output_;
};

// ---- stdio -----------------------------------------------------------------------

class StdioTransport final : public Transport {
public:
    explicit StdioTransport(Output& output) : output_(output)
    {
        if (::isatty(0) != 1 || ::tcgetattr(0, &saved_) != 0) return;
        termios raw = saved_;
        // Keys as they are typed, nothing echoed or translated; Ctrl-C still
        // raises SIGINT, which stops the run.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        restore_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
    }
    ~StdioTransport() override
    {
        if (restore_) ::tcsetattr(0, TCSANOW, &saved_);
    }

    std::string where() const override { return "stdio"; }
    void send(std::string_view bytes) override { output_.write(bytes); }
    std::string receive(std::size_t limit) override
    {
        if (ended_) return {};
        auto bytes = read_some(0, limit);
        if (!bytes) ended_ = true;
        return bytes.value_or(std::string());
    }
    bool takes_input() const override { return !ended_; }
    int input_descriptor() const override { return ended_ ? -1 : 0; }

private:
    Output& output_;
    termios saved_{};
    bool restore_ = false;
    bool ended_ = false;
};

// ---- pty ---------------------------------------------------------------------------

class PtyTransport final : public Transport {
public:
    PtyTransport()
    {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) fail("a pseudo-terminal");
        std::array<char, 128> name{};
        if (::ptsname_r(master_.get(), name.data(), name.size()) != 0) fail("a pseudo-terminal's name");
        path_ = name.data();
        const int flags = ::fcntl(master_.get(), F_GETFL);
        if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) fail("a non-blocking pseudo-terminal");
        // Raw, so that no byte is translated or echoed back as input. The
        // settings stay with the pty when this side lets go of it, and from
        // then on the pty tells whether a program has it open.
        Descriptor device(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios settings{};
        if (!device.valid() || ::tcgetattr(device.get(), &settings) != 0) fail(path_);
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL;
        ::cfsetspeed(&settings, B115200);
        if (::tcsetattr(device.get(), TCSANOW, &settings) != 0) fail(path_);
    }

    // The reader takes what it has not read yet before the pty goes away.
    // The count of unread bytes leaves out those the kernel has not yet
    // handed on to the reader's side, so it must stay at 0 a little while.
    ~PtyTransport() override
    {
        if (!opened()) return;
        const Descriptor device(::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!device.valid()) return;
        int empty_looks = 0;
        linger(
            [&device, &empty_looks] {
                int unread = 0;
                if (::ioctl(device.get(), FIONREAD, &unread) != 0) return true;
                empty_looks = unread == 0 ? empty_looks + 1 : 0;
                return empty_looks >= kEmptyLooks;
            },
            kDrainLimit);
    }

    const std::string& path() const { return path_; }
    std::string where() const override { return "pty " + path_; }

    // The master reports a hang-up while no program has the other side open.
    bool opened() const
    {
        pollfd state{master_.get(), 0, 0};
        return ::poll(&state, 1, 0) >= 0 && !(state.revents & POLLHUP);
    }

    void send(std::string_view bytes) override
    {
        if (!opened() || !write_all(master_.get(), bytes)) dropped_ += bytes.size();
    }
    std::string receive(std::size_t limit) override
    {
        if (!opened()) return {};
        return read_some(master_.get(), limit).value_or(std::string());
    }
    bool takes_input() const override { return true; }
    int input_descriptor() const override { return opened() ? master_.get() : -1; }
    std::string summary() const override { return dropped_summary(dropped_, "no program had it open"); }

private:
    [[noreturn]] static void fail(const std::string& what)
    {
        throw std::runtime_error(fmt::format("cannot set up {}: {}", what, std::strerror(errno)));
    }

    Descriptor master_;
    std::string path_;
    std::uint64_t dropped_ = 0;
};

}  // namespace

// ---- Socket servers: TCP and Unix-domain -----------------------------------------------

// A listening socket; a Unix-domain socket's file goes with it.
struct TransportPlan::Listener {
    Descriptor socket;
    std::string where;  // "tcp 127.0.0.1:4321", "unix /tmp/console.sock"
    std::string path;   // a Unix-domain socket's file, removed at the end if it is still ours
    struct stat file{};

    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener()
    {
        struct stat now{};
        if (!path.empty() && ::lstat(path.c_str(), &now) == 0 && now.st_dev == file.st_dev && now.st_ino == file.st_ino)
            ::unlink(path.c_str());
    }
};

namespace {

std::unique_ptr<TransportPlan::Listener> listen_on_tcp(const std::string& option, std::uint16_t port)
{
    auto listener = std::make_unique<TransportPlan::Listener>();
    const auto refuse = [&](const char* what) {
        throw std::runtime_error(
            fmt::format("{}: cannot {} 127.0.0.1:{}: {}", option, what, port, std::strerror(errno)));
    };
    listener->socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener->socket.valid()) refuse("open a socket for");
    const int yes = 1;
    ::setsockopt(listener->socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener->socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) refuse("listen on");
    if (::listen(listener->socket.get(), 1) != 0) refuse("listen on");
    socklen_t length = sizeof address;
    ::getsockname(listener->socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    listener->where = fmt::format("tcp 127.0.0.1:{}", ntohs(address.sin_port));
    return listener;
}

// Whether a program listens on the socket at `address` now.
bool socket_in_use(const sockaddr_un& address)
{
    const Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A Unix-domain socket at `path`. A socket left there by a run that has
// gone is replaced; anything else at the path (a file, a directory, a
// socket a program listens on) is refused and left as it is.
std::unique_ptr<TransportPlan::Listener> listen_on_unix(const std::string& option, const std::string& path)
{
    const auto refuse = [&](std::string_view why) {
        throw std::runtime_error(fmt::format("{}: cannot listen on {}: {}", option, path, why));
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        refuse(fmt::format("the path is longer than a socket's {} bytes", sizeof address.sun_path - 1));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat there{};
    if (::lstat(path.c_str(), &there) == 0) {
        if (!S_ISSOCK(there.st_mode)) refuse("something that is not a socket is there (it is left as it is)");
        if (socket_in_use(address)) refuse("another program listens on that socket");
        if (::unlink(path.c_str()) != 0) refuse(std::strerror(errno));
    } else if (errno != ENOENT) {
        refuse(std::strerror(errno));
    }
    auto listener = std::make_unique<TransportPlan::Listener>();
    listener->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener->socket.valid()) refuse(std::strerror(errno));
    if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        refuse(std::strerror(errno));
    listener->path = path;
    ::lstat(path.c_str(), &listener->file);
    if (::listen(listener->socket.get(), 1) != 0) refuse(std::strerror(errno));
    listener->where = "unix " + path;
    return listener;
}

// A stream socket server for one client at a time.
class SocketTransport final : public Transport {
public:
    SocketTransport(std::unique_ptr<TransportPlan::Listener> listener, unsigned uart, Output& notes)
        : listener_(std::move(listener)), uart_(uart), notes_(notes)
    {
    }

    // Says it is done sending and lets the client read to the end and close,
    // taking no more of its input.
    ~SocketTransport() override
    {
        if (!client_.valid() || ::shutdown(client_.get(), SHUT_WR) != 0) return;
        linger([this] { return !read_some(client_.get(), kReadChunk).has_value(); }, kDrainLimit);
    }

    std::string where() const override { return listener_->where; }
    bool connected() const { return client_.valid(); }

    // A client waiting to be let in: the first is taken, any other turned away.
    void take_clients()
    {
        for (;;) {
            const int client = ::accept4(listener_->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) return;
            if (client_.valid()) {
                ::close(client);
                notes_.write(fmt::format("boardsim: {} on {}: turned a second client away (one at a time)\n",
                                         uart_name(uart_), where()));
                continue;
            }
            const int yes = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // a Unix socket refuses it: no matter
            client_.reset(client);
        }
    }

    void send(std::string_view bytes) override
    {
        take_clients();
        if (!client_.valid()) {
            dropped_ += bytes.size();
            return;
        }
        if (!write_all(client_.get(), bytes)) {
            client_.reset();
            if (!StopSignals::requested()) dropped_ += bytes.size();
        }
    }
    std::string receive(std::size_t limit) override
    {
        take_clients();
        if (!client_.valid()) return {};
        auto bytes = read_some(client_.get(), limit);
        if (!bytes) client_.reset();  // the client has gone
        return bytes.value_or(std::string());
    }
    bool takes_input() const override { return true; }
    int input_descriptor() const override { return client_.valid() ? client_.get() : listener_->socket.get(); }
    std::string summary() const override { return dropped_summary(dropped_, "no client was connected"); }

private:
    std::unique_ptr<TransportPlan::Listener> listener_;
    unsigned uart_;
    Output& notes_;
    Descriptor client_;
    std::uint64_t dropped_ = 0;
};

std::string option_of(const UartLine& line)
{
    return line.uart == 0 ? "--console " + line.line.text : fmt::format("--uart {}={}", line.uart, line.line.text);
}

// Waits until `ready` says yes, looking again every little while; false if
// `interrupted` says so first.
bool wait_until(const std::function<bool()>& ready, const std::function<bool()>& interrupted)
{
    while (!ready()) {
        if (interrupted()) return false;
        std::this_thread::sleep_for(kLookAgain);
    }
    return true;
}

}  // namespace

// ---- Transports ------------------------------------------------------------------------

Transport* Transports::line(unsigned uart) const
{
    const auto found = lines_.find(uart);
    return found == lines_.end() ? nullptr : found->second.get();
}

bool Transports::takes_input() const
{
    return std::ranges::any_of(lines_, [](const auto& entry) { return entry.second->takes_input(); });
}

std::chrono::steady_clock::duration Transports::wait_for_input(std::chrono::steady_clock::duration limit) const
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= limit || StopSignals::requested()) return std::min(waited, limit);
        std::vector<pollfd> descriptors;
        for (const auto& [uart, line] : lines_) {
            if (const int fd = line->input_descriptor(); fd >= 0) descriptors.push_back({fd, POLLIN, 0});
        }
        const auto look = std::min<std::chrono::steady_clock::duration>(limit - waited, kLookAgain);
        const int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(look).count());
        if (::poll(descriptors.data(), descriptors.size(), timeout) > 0) {
            return std::min(std::chrono::steady_clock::now() - start, limit);
        }
    }
}

// ---- The plan --------------------------------------------------------------------------

TransportPlan::TransportPlan(const Options& options)
{
    lines_.push_back({0, options.console});
    lines_.insert(lines_.end(), options.uart_lines.begin(), options.uart_lines.end());
    for (const UartLine& line : lines_) {
        if (line.line.kind == LineChoice::Kind::Tcp) listeners_[line.uart] = listen_on_tcp(option_of(line), line.line.port);
        if (line.line.kind == LineChoice::Kind::Unix) listeners_[line.uart] = listen_on_unix(option_of(line), line.line.path);
    }
}

TransportPlan::~TransportPlan() = default;

std::optional<Transports> TransportPlan::open(Outputs& outputs, const std::function<bool()>& interrupted)
{
    Transports transports;
    std::vector<std::function<bool()>> waits;
    bool has_pty = false;
    for (const UartLine& line : lines_) {
        std::unique_ptr<Transport> transport;
        switch (line.line.kind) {
        case LineChoice::Kind::Stdout:
        case LineChoice::Kind::Path:
            transport = std::make_unique<OutputTransport>(line.uart == 0 ? *outputs.console : *outputs.uart_lines.at(line.uart));
            break;
        case LineChoice::Kind::Stdio:
            transport = std::make_unique<StdioTransport>(line.uart == 0 ? *outputs.console : *outputs.uart_lines.at(line.uart));
            break;
        case LineChoice::Kind::Pty: {
            auto pty = std::make_unique<PtyTransport>();
            outputs.errors->write(fmt::format("boardsim: {} on {}: waiting for a program to open it\n",
                                              uart_name(line.uart), pty->path()));
            waits.push_back([pty = pty.get()] { return pty->opened(); });
            has_pty = true;
            transport = std::move(pty);
            break;
        }
        case LineChoice::Kind::Tcp:
        case LineChoice::Kind::Unix: {
            auto server = std::make_unique<SocketTransport>(std::move(listeners_.at(line.uart)), line.uart,
                                                            *outputs.errors);
            outputs.errors->write(fmt::format("boardsim: {} on {}: waiting for a client\n", uart_name(line.uart),
                                              server->where()));
            waits.push_back([server = server.get()] {
                server->take_clients();
                return server->connected();
            });
            transport = std::move(server);
            break;
        }
        }
        transports.lines_[line.uart] = std::move(transport);
    }
    outputs.errors->flush();
    for (const auto& ready : waits) {
        if (!wait_until(ready, interrupted)) return std::nullopt;
    }
    if (has_pty) {
        const auto start = std::chrono::steady_clock::now();
        if (!wait_until([&] { return std::chrono::steady_clock::now() - start >= kPtySetUp; }, interrupted))
            return std::nullopt;
    }
    return transports;
}

}  // namespace boardsim
