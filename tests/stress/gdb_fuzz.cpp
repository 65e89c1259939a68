// A mutation fuzzer of gdb packets: the payloads gdb sends (registers,
// memory, breakpoints, stepping, continuing, queries, monitor commands, the
// session's end) are changed — numbers replaced by edge values, pieces cut,
// repeated or spliced, bytes flipped — and answered by
// boardsim::GdbCommands::handle on the firmware image, as the server would
// answer them. A run the packet starts is interrupted after a few slices.
// Any signal, sanitizer report or hang ends the fuzzer with the packet saved.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "cli/gdb_server.hpp"
#include "machine/machine.hpp"
#include "fuzzing.hpp"

namespace {

using namespace std::chrono_literals;
using stress::Mutator;

const std::vector<std::string> kPackets = {
    "?", "g", "G" + std::string((17 + 2 * 16 + 1 + 6) * 8, '0'), "p0", "pf", "p10", "p19", "p27",
    "P0=01020304", "Pd=00010020", "P12=0000c03f000000c0", "P21=0000c003", "P27=02000000",
    "m0,100", "m20000000,40", "m400fe000,20", "m1000000,10", "mfffffff0,20", "M20000100,4:01020304",
    "M0,2:fee7", "X20000100,0:", "Z0,100,2", "z0,100,2", "Z1,20c,2", "Z2,20000100,4", "c", "s",
    "c100", "s0", "vCont?", "vCont;c", "Hg0", "Hc-1", "qSupported:multiprocess+;swbreak+;xmlRegisters=arm",
    "qXfer:features:read:target.xml:0,fff", "qXfer:features:read:target.xml:100,0", "qAttached", "qC",
    "qfThreadInfo", "qsThreadInfo", "qSymbol::", "qOffsets", "qRcmd,7265736574", "qRcmd,68656c70", "D", "k",
    "T1", "!", "R00", "vKill;a410", "vRun;", "vRun;2f746d702f78", "C05", "S0b;100", "m400fdff8,20",
    "m4000c000,40", "m42000000,40", "qRcmd,", "qRcmd,72657365742068616c74", "qRcmd,7a7a"};

// Hex numbers in the packet replaced by edge values, or plain byte changes.
std::string mutate(Mutator& m, std::string packet)
{
    switch (m.below(5)) {
    case 0: {  // a number replaced
        const std::size_t at = packet.find_first_of("0123456789abcdef", m.below(packet.size() + 1));
        if (at == std::string::npos) break;
        const std::size_t end = packet.find_first_not_of("0123456789abcdef", at);
        static const char* kValues[] = {"0", "1", "ffffffff", "100000000", "7fffffff", "80000000",
                                        "ffffffffffffffffffff", "4000", "3fff", "fffffffc", ""};
        packet.replace(at, end == std::string::npos ? std::string::npos : end - at, kValues[m.below(11)]);
        break;
    }
    case 1: packet += kPackets[m.below(kPackets.size())]; break;  // two packets run together
    case 2:
        if (!packet.empty()) packet.resize(m.below(packet.size()));
        break;
    case 3: {  // separators moved about
        static constexpr std::string_view kSeparators = ",:;=#$}*";
        const std::size_t at = m.below(packet.size() + 1);
        packet.insert(at, 1, kSeparators[m.below(kSeparators.size())]);
        break;
    }
    default: {
        std::vector<std::uint8_t> bytes(packet.begin(), packet.end());
        m.mutate_bytes(bytes);
        packet.assign(bytes.begin(), bytes.end());
    }
    }
    return packet;
}

struct Tally {
    std::uint64_t packets = 0, sessions = 1, oversized = 0;
    std::map<std::string, std::uint64_t> exceptions;  // what handle() let escape, by message
};

}  // namespace

int main(int argc, char** argv)
{
    const stress::FuzzOptions options = stress::parse_fuzz_options(argc, argv, "gdb_fuzz");
    stress::watch_trials(options.crash_file, 20s);
    sim::MachineConfig config;
    config.fast_delay = config.skip_polls = true;
    sim::Machine machine(sim::Machine::load_firmware(options.inputs.front()), config);
    auto commands = std::make_unique<boardsim::GdbCommands>(machine);
    Mutator m(options.seed);
    Tally tally;

    const auto answer = [&](const std::string& packet) {
        const stress::Trial trial(packet);
        ++tally.packets;
        int looks = 0;
        const auto interrupted = [&looks] { return ++looks > 3; };
        try {
            const auto reply = commands->handle(packet, interrupted);
            for (const std::string& part : reply.packets)
                if (part.size() > boardsim::RspChannel::kMaxPayload) ++tally.oversized;
            if (reply.end) {  // a new session, as the server starts for the next client
                commands = std::make_unique<boardsim::GdbCommands>(machine);
                ++tally.sessions;
            }
        } catch (const std::exception& error) {
            ++tally.exceptions[error.what()];
        }
    };

    const auto start = std::chrono::steady_clock::now();
    if (options.replay) {
        for (std::size_t i = 1; i < options.inputs.size(); ++i) {
            const auto bytes = stress::read_bytes(options.inputs[i]);
            answer(std::string(bytes.begin(), bytes.end()));
        }
    } else {
        while (stress::seconds_since(start) < options.seconds) {
            std::string packet = kPackets[m.below(kPackets.size())];
            for (std::uint64_t changes = m.below(4); changes > 0; --changes) packet = mutate(m, packet);
            answer(packet);
        }
    }
    std::printf("gdb_fuzz: %llu packets in %.0f s over %llu sessions, %llu replies longer than the packet size\n",
                static_cast<unsigned long long>(tally.packets), stress::seconds_since(start),
                static_cast<unsigned long long>(tally.sessions), static_cast<unsigned long long>(tally.oversized));
    for (const auto& [message, count] : tally.exceptions)
        std::printf("  escaped handle() (%llu times): %s\n", static_cast<unsigned long long>(count), message.c_str());
    return 0;
}
