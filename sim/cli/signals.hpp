// Ending boardsim from outside, in every phase: Ctrl-C (SIGINT), SIGTERM and
// SIGHUP (the terminal closed) ask the run to stop, so that it ends with its stop report and keeps its
// outputs, whether it is loading, waiting for an output's reader, waiting for
// gdb, serving gdb or running. SIGPIPE is ignored: a write to a pipe whose
// reader has gone then fails, and the output that failed says so.
//
// A signal handler may do very little, so the request is a flag that the
// phases look at, and blocking calls are broken: the handlers are installed
// without SA_RESTART (a waiting open() returns EINTR), and once a gdb
// listener exists the handler shuts down its sockets (a waiting accept() or
// recv() returns).
#pragma once

#include <memory>
#include <string>

namespace boardsim {

class StopSignals {
public:
    // Installs the handlers; only one may exist at a time.
    StopSignals();
    // Puts back the handlers there were before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop has been asked for, by a signal or by request().
    static bool requested();
    // "SIGINT (Ctrl-C)", "SIGTERM", "SIGHUP", or what request() was told; empty
    // while no stop has been asked for.
    static std::string cause();
    // Asks for a stop from the program itself (an output that failed), with
    // the same effect as a signal.
    static void request(std::string cause);

    // From now on a stop also shuts down every socket whose descriptor is
    // `first_descriptor` or above: those of a gdb server created after this
    // call, whose waits then end.
    void end_sockets_from(int first_descriptor);
    // The lowest descriptor not in use now: what the next socket will get.
    static int next_descriptor();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace boardsim
