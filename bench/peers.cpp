#include "peers.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/cpu.hpp"
#include "machine/machine.hpp"

extern char** environ;

namespace bench {

namespace {

using namespace std::chrono;
// The built-in board's memories, as the machine maps them.
const sim::MemoryLayout& board_layout()
{
    static const sim::MemoryLayout layout = sim::memory_layout_of(sim::builtin_board());
    return layout;
}

constexpr std::uint32_t kSystemControlSpace = 0xE000E000;
constexpr std::uint32_t kSystemControlSpaceSize = 0x1000;

const sim::Image& peer_image()
{
    static const sim::Image image = sim::Machine::load_firmware(PEER_IMAGE_PATH);
    return image;
}

std::uint32_t symbol(std::string_view name)
{
    const auto address = peer_image().find(name);
    if (!address) throw std::runtime_error(fmt::format("the peers' image has no symbol {}", name));
    return *address;
}

// The peers' image's code as a raw flash image, with the iteration count patched in.
std::vector<std::uint8_t> patched_code(std::uint32_t iterations)
{
    return flash_bytes(peer_image(), symbol("g_ui32PeerIterations"), iterations);
}

// A copy of a raw image in a file, for QEMU; removed with the object.
class PatchedFile {
public:
    explicit PatchedFile(const std::vector<std::uint8_t>& bytes)
        : path_(std::filesystem::temp_directory_path() /
                fmt::format("boardsim-peer-{}-{}.bin", getpid(), next_number()))
    {
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    ~PatchedFile() { std::filesystem::remove(path_); }
    PatchedFile(const PatchedFile&) = delete;
    PatchedFile& operator=(const PatchedFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    static unsigned next_number()
    {
        static unsigned number = 0;
        return number++;
    }
    std::filesystem::path path_;
};

// An empty block hook: the least any counting costs the engine.
struct EmptyBlockHook {
    void on_block(std::uint32_t, std::uint32_t) {}
};

// Runs a program with its output discarded; its exit status, or -1 if it
// could not be started or did not exit normally.
int run_quietly(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::optional<double> timed_qemu(const Qemu& qemu, const std::vector<std::uint8_t>& code, bool exact_count,
                                 int& status)
{
    const PatchedFile image(code);
    std::vector<std::string> command = {qemu.program, "-M", "mps2-an386", "-nographic", "-monitor", "none",
                                        "-serial", "none", "-semihosting-config", "enable=on,target=native"};
    if (exact_count) command.insert(command.end(), {"-icount", "shift=0"});
    command.insert(command.end(), {"-kernel", image.path().string()});
    const auto start = steady_clock::now();
    status = run_quietly(command);
    const double wall = duration<double>(steady_clock::now() - start).count();
    if (status != 0) return std::nullopt;
    return wall;
}

}  // namespace

std::vector<std::uint8_t> flash_bytes(const sim::Image& image, std::uint32_t at, std::uint32_t value)
{
    std::vector<std::uint8_t> bytes;
    for (const sim::Segment& segment : image.segments()) {
        if (!board_layout().flash.contains(segment.address)) continue;
        bytes.resize(std::max<std::size_t>(bytes.size(), segment.address + segment.bytes.size()));
        std::copy(segment.bytes.begin(), segment.bytes.end(), bytes.begin() + segment.address);
    }
    if (at + sizeof value > bytes.size()) throw std::runtime_error(fmt::format("0x{:08X} is not in the image's code", at));
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
}

PeerRun run_code_on_engine(const std::vector<std::uint8_t>& code, std::uint32_t until, bool block_hook)
{
    sim::Cpu cpu;
    const sim::AddressSpan flash = board_layout().flash, sram = board_layout().sram;
    cpu.map_memory(flash.base, flash.size, sim::Cpu::kRead | sim::Cpu::kExecute);
    cpu.map_memory(sram.base, sram.size, sim::Cpu::kRead | sim::Cpu::kWrite | sim::Cpu::kExecute);
    // The system control space as plain memory: what the code writes there
    // (a SysTick it starts) does nothing.
    cpu.map_memory(kSystemControlSpace, kSystemControlSpaceSize, sim::Cpu::kRead | sim::Cpu::kWrite);
    cpu.write(flash.base, code.data(), code.size());
    EmptyBlockHook empty;
    if (block_hook) cpu.add_block_hook<EmptyBlockHook, &EmptyBlockHook::on_block>(empty);
    std::array<std::uint32_t, 2> vectors{};
    cpu.read(flash.base, vectors.data(), sizeof vectors);
    cpu.set_reg(sim::Reg::SP, vectors[0]);
    cpu.set_reg(sim::Reg::PC, vectors[1]);

    const auto start = steady_clock::now();
    const sim::Cpu::RunEnd end = cpu.start(vectors[1] | 1, until);
    const double wall = duration<double>(steady_clock::now() - start).count();
    if (end.end != sim::Cpu::End::Stopped || cpu.reg(sim::Reg::PC) != until) {
        return {std::nullopt, "the engine did not reach the end of the code"};
    }
    return {wall, {}};
}

PeerRun run_on_engine(std::uint32_t iterations)
{
    return run_code_on_engine(patched_code(iterations), symbol("PeerExit"), false);
}

Qemu find_qemu()
{
    Qemu qemu;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty() && qemu.program.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / "qemu-system-arm";
        if (access(candidate.c_str(), X_OK) == 0) qemu.program = candidate.string();
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    if (qemu.program.empty()) return qemu;
    if (FILE* pipe = popen(fmt::format("'{}' --version", qemu.program).c_str(), "r")) {
        std::array<char, 256> line{};
        if (std::fgets(line.data(), line.size(), pipe)) {
            // "QEMU emulator version 7.2.22 (Debian ...)" -> "QEMU 7.2.22"
            std::string_view text = line.data();
            const std::size_t at = text.find("version ");
            if (at != std::string_view::npos) {
                text = text.substr(at + 8);
                qemu.version = "QEMU " + std::string(text.substr(0, text.find_first_of(" \n")));
            }
        }
        pclose(pipe);
    }
    if (qemu.version.empty()) qemu.version = "QEMU";
    return qemu;
}

PeerRun run_code_on_qemu(const Qemu& qemu, const std::vector<std::uint8_t>& code,
                         const std::vector<std::uint8_t>& overhead_code, bool exact_count)
{
    if (qemu.program.empty()) return {std::nullopt, "qemu-system-arm is not installed"};
    int status = 0;
    const auto overhead = timed_qemu(qemu, overhead_code, exact_count, status);
    const auto wall = overhead ? timed_qemu(qemu, code, exact_count, status) : std::nullopt;
    if (!wall) return {std::nullopt, fmt::format("qemu-system-arm failed (status {})", status)};
    return {std::max(*wall - *overhead, 1e-6), {}};
}

PeerRun run_on_qemu(const Qemu& qemu, std::uint32_t iterations, bool exact_count)
{
    return run_code_on_qemu(qemu, patched_code(iterations), patched_code(1), exact_count);
}

}  // namespace bench
