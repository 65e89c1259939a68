#include "cli/signals.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace boardsim {

namespace {

// A signal handler reaches nothing but these: they are the one place where
// boardsim keeps state outside an object.
volatile std::sig_atomic_t g_signal = 0;          // the first stop signal, 0 while none came
volatile std::sig_atomic_t g_requested = 0;       // request() was called
volatile std::sig_atomic_t g_first_socket = -1;   // end_sockets_from(), -1 before
volatile std::sig_atomic_t g_descriptor_end = 0;  // one past the highest descriptor looked at
std::string g_cause;                              // request()'s cause; never touched by a handler
bool g_installed = false;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: fstat and shutdown.
void shut_down_sockets()
{
    const int first = g_first_socket;
    if (first < 0) return;
    for (int fd = first; fd < g_descriptor_end; ++fd) {
        struct stat status;
        if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) ::shutdown(fd, SHUT_RDWR);
    }
}

extern "C" void on_stop_signal(int signal)
{
    const int saved_errno = errno;
    if (g_signal == 0) g_signal = signal;
    shut_down_sockets();
    errno = saved_errno;
}

}  // namespace

struct StopSignals::Saved {
    struct sigaction stop[std::size(kStopSignals)];
    struct sigaction pipe;
};

StopSignals::StopSignals() : saved_(std::make_unique<Saved>())
{
    if (g_installed) throw std::logic_error("StopSignals: only one may exist at a time");
    g_installed = true;
    g_signal = 0;
    g_requested = 0;
    g_first_socket = -1;
    g_cause.clear();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting call returns EINTR
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &saved_->stop[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_->pipe);
}

StopSignals::~StopSignals()
{
    g_first_socket = -1;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &saved_->stop[i], nullptr);
    ::sigaction(SIGPIPE, &saved_->pipe, nullptr);
    g_installed = false;
}

bool StopSignals::requested() { return g_signal != 0 || g_requested != 0; }

std::string StopSignals::cause()
{
    switch (g_signal) {
    case 0: break;
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(g_signal);
    }
    return g_requested ? g_cause : std::string();
}

void StopSignals::request(std::string cause)
{
    if (requested()) return;
    g_cause = std::move(cause);
    g_requested = 1;
    shut_down_sockets();
}

void StopSignals::end_sockets_from(int first_descriptor)
{
    const long limit = ::sysconf(_SC_OPEN_MAX);
    g_descriptor_end = static_cast<std::sig_atomic_t>(std::clamp<long>(limit, 1024, 65536));
    g_first_socket = first_descriptor;
    if (requested()) shut_down_sockets();
}

int StopSignals::next_descriptor()
{
    const int probe = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) throw std::runtime_error("no file descriptor is free");
    ::close(probe);
    return probe;
}

}  // namespace boardsim
