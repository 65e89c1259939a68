#include "core/semihosting.hpp"

#include <array>
#include <cerrno>
#include <chrono>

#include "core/execution.hpp"

namespace sim {

namespace {

constexpr std::uint16_t kSemihostingBkpt = 0xBEAB;  // BKPT 0xAB, Thumb
constexpr std::uint32_t kFailed = 0xFFFFFFFF;       // -1
// No buffer of the board is larger; a longer length is a bad pointer.
constexpr std::uint32_t kMostBytes = 16u << 20;
constexpr std::size_t kMostName = 4096;

// fopen's modes as SYS_OPEN numbers them.
constexpr std::array<std::string_view, 12> kModes = {"r", "rb", "r+", "r+b", "w", "wb",
                                                     "w+", "w+b", "a", "ab", "a+", "a+b"};

// The feature file: its magic and the one byte of feature bits (the
// extended exit, and stdout and stderr as ":tt" opened for writing and for
// appending).
constexpr std::string_view kFeatures = "SHFB\x03";

std::uint32_t as_result(long long value) { return static_cast<std::uint32_t>(value); }

}  // namespace

struct Semihosting::Handle {
    enum class Kind { ConsoleIn, ConsoleOut, Features, File };
    Kind kind;
    std::unique_ptr<SemihostingFile> file;
    std::size_t position = 0;  // in the feature file
};

Semihosting::Semihosting(Cpu& cpu, TimeBase& time, Execution& execution, SemihostingHost& host, Reachable reachable,
                         std::string command_line)
    : cpu_(cpu), time_(time), execution_(execution), host_(host), reachable_(std::move(reachable)),
      command_line_(std::move(command_line))
{
}

Semihosting::~Semihosting() = default;

void Semihosting::reset()
{
    handles_.clear();
    next_handle_ = 1;
    errno_ = 0;
    exit_status_.reset();
}

bool Semihosting::take_call()
{
    const std::uint32_t pc = cpu_.reg(Reg::PC);
    std::uint16_t instruction = 0;
    if (!cpu_.read(pc, &instruction, sizeof instruction) || instruction != kSemihostingBkpt) return false;
    execution_.settle_through(pc);
    const std::uint32_t result = perform(cpu_.reg(Reg::R0), cpu_.reg(Reg::R1));
    cpu_.set_reg(Reg::R0, result);
    cpu_.set_reg(Reg::PC, pc + 2);
    execution_.continue_at(pc + 2);
    if (exit_status_) execution_.stop(Execution::Cause::Exited);
    return true;
}

std::uint32_t Semihosting::perform(std::uint32_t operation, std::uint32_t argument)
{
    switch (operation) {
    case kOpen: return open(argument);
    case kClose: return close(argument);
    case kWriteC: {
        const auto byte = read_bytes(argument, 1);
        if (!byte) return fail(EFAULT);
        host_.write_console(*byte);
        return 0;
    }
    case kWrite0: {
        const auto text = read_string(argument);
        if (!text) return fail(EFAULT);
        host_.write_console(*text);
        return 0;
    }
    case kWrite: return write(argument);
    case kRead: return read(argument);
    case kReadC: return read_char();
    case kIsError: {
        std::uint32_t status = 0;
        if (!read_words(argument, &status, 1)) return fail(EFAULT);
        return static_cast<std::int32_t>(status) < 0 ? 1 : 0;
    }
    case kIsTty: return is_tty(argument);
    case kSeek: return seek(argument);
    case kFlen: return file_length(argument);
    case kClock: return as_result(time_.now() / std::chrono::milliseconds(10));
    case kTime: return as_result(time_.now() / std::chrono::seconds(1));
    case kErrno: return static_cast<std::uint32_t>(errno_);
    case kGetCmdline: return command_line(argument);
    case kHeapInfo: return heap_info(argument);
    case kExit: return exit(argument, 0);
    case kExitExtended: {
        std::uint32_t block[2];
        if (!read_words(argument, block, 2)) return fail(EFAULT);
        return exit(block[0], block[1]);
    }
    case kElapsed: return elapsed(argument);
    case kTickFreq: return kTicksPerSecond;
    default: return fail(ENOSYS);
    }
}

// ---- Handles -----------------------------------------------------------------------------

std::uint32_t Semihosting::open(std::uint32_t block)
{
    std::uint32_t words[3];  // name, mode, length of the name
    if (!read_words(block, words, 3)) return fail(EFAULT);
    if (words[1] >= kModes.size()) return fail(EINVAL);
    if (words[2] > kMostName) return fail(ENAMETOOLONG);
    const auto name = read_bytes(words[0], words[2]);
    if (!name) return fail(EFAULT);
    auto handle = std::make_unique<Handle>();
    if (*name == ":tt") {
        handle->kind = words[1] < 4 ? Handle::Kind::ConsoleIn : Handle::Kind::ConsoleOut;
    } else if (*name == ":semihosting-features") {
        if (words[1] >= 2) return fail(EACCES);
        handle->kind = Handle::Kind::Features;
    } else {
        int error = 0;
        handle->kind = Handle::Kind::File;
        handle->file = host_.open_file(*name, kModes[words[1]], error);
        if (!handle->file) return fail(error ? error : EACCES);
    }
    const std::uint32_t number = next_handle_++;
    handles_.emplace(number, std::move(handle));
    return number;
}

Semihosting::Handle* Semihosting::handle(std::uint32_t number)
{
    const auto found = handles_.find(number);
    return found == handles_.end() ? nullptr : found->second.get();
}

std::uint32_t Semihosting::close(std::uint32_t block)
{
    std::uint32_t number = 0;
    if (!read_words(block, &number, 1)) return fail(EFAULT);
    if (handles_.erase(number) == 0) return fail(EBADF);
    return 0;
}

// Answers the bytes not written: 0 when all were.
std::uint32_t Semihosting::write(std::uint32_t block)
{
    std::uint32_t words[3];  // handle, buffer, length
    if (!read_words(block, words, 3)) return fail(EFAULT);
    Handle* target = handle(words[0]);
    if (!target) return fail(EBADF);
    const auto bytes = read_bytes(words[1], words[2]);
    if (!bytes) return fail(EFAULT);
    switch (target->kind) {
    case Handle::Kind::ConsoleOut: host_.write_console(*bytes); return 0;
    case Handle::Kind::File: {
        const long written = target->file->write(*bytes);
        if (written < 0) {
            errno_ = static_cast<int>(-written);
            return words[2];
        }
        return words[2] - static_cast<std::uint32_t>(written);
    }
    default: errno_ = EBADF; return words[2];
    }
}

// Answers the bytes not read: the length asked for at the end of the file.
std::uint32_t Semihosting::read(std::uint32_t block)
{
    std::uint32_t words[3];  // handle, buffer, length
    if (!read_words(block, words, 3)) return fail(EFAULT);
    Handle* source = handle(words[0]);
    if (!source) return fail(EBADF);
    if (words[2] > kMostBytes) return fail(EFAULT);
    std::string bytes;
    switch (source->kind) {
    case Handle::Kind::ConsoleIn: bytes = host_.read_console(words[2]); break;
    case Handle::Kind::Features:
        bytes = std::string(kFeatures.substr(std::min(source->position, kFeatures.size()), words[2]));
        source->position += bytes.size();
        break;
    case Handle::Kind::File: {
        int error = 0;
        auto got = source->file->read(words[2], error);
        if (!got) return fail(error);
        bytes = std::move(*got);
        break;
    }
    case Handle::Kind::ConsoleOut: return fail(EBADF);
    }
    if (!write_bytes(words[1], bytes)) return fail(EFAULT);
    return words[2] - static_cast<std::uint32_t>(bytes.size());
}

std::uint32_t Semihosting::read_char()
{
    const std::string byte = host_.read_console(1);
    return byte.empty() ? kFailed : static_cast<std::uint8_t>(byte[0]);
}

std::uint32_t Semihosting::is_tty(std::uint32_t block)
{
    std::uint32_t number = 0;
    if (!read_words(block, &number, 1)) return fail(EFAULT);
    const Handle* target = handle(number);
    if (!target) return fail(EBADF);
    return target->kind == Handle::Kind::ConsoleIn || target->kind == Handle::Kind::ConsoleOut ? 1 : 0;
}

std::uint32_t Semihosting::seek(std::uint32_t block)
{
    std::uint32_t words[2];  // handle, position
    if (!read_words(block, words, 2)) return fail(EFAULT);
    Handle* target = handle(words[0]);
    if (!target) return fail(EBADF);
    switch (target->kind) {
    case Handle::Kind::Features: target->position = words[1]; return 0;
    case Handle::Kind::File: {
        const int result = target->file->seek(words[1]);
        return result < 0 ? fail(-result) : 0;
    }
    default: return fail(ESPIPE);
    }
}

std::uint32_t Semihosting::file_length(std::uint32_t block)
{
    std::uint32_t number = 0;
    if (!read_words(block, &number, 1)) return fail(EFAULT);
    Handle* target = handle(number);
    if (!target) return fail(EBADF);
    switch (target->kind) {
    case Handle::Kind::Features: return kFeatures.size();
    case Handle::Kind::File: {
        const long long length = target->file->length();
        return length < 0 ? fail(static_cast<int>(-length)) : as_result(length);
    }
    default: return fail(ESPIPE);
    }
}

// ---- The program's surroundings -----------------------------------------------------------

// Into the buffer, with its NUL; the length field then tells the text's length.
std::uint32_t Semihosting::command_line(std::uint32_t block)
{
    std::uint32_t words[2];  // buffer, its length
    if (!read_words(block, words, 2)) return fail(EFAULT);
    if (command_line_.size() + 1 > words[1]) return fail(E2BIG);
    const std::uint32_t length = static_cast<std::uint32_t>(command_line_.size());
    if (!write_bytes(words[0], std::string_view(command_line_.c_str(), length + 1)) ||
        !write_bytes(block + 4, std::string_view(reinterpret_cast<const char*>(&length), 4))) {
        return fail(EFAULT);
    }
    return 0;
}

// The heap and stack are the program's own: all four words 0 ("not known"),
// which start-up code answers with its linker script's symbols.
std::uint32_t Semihosting::heap_info(std::uint32_t block)
{
    std::uint32_t target = 0;
    if (!read_words(block, &target, 1)) return fail(EFAULT);
    if (!write_bytes(target, std::string(16, '\0'))) return fail(EFAULT);
    return 0;
}

std::uint32_t Semihosting::elapsed(std::uint32_t address)
{
    const std::uint64_t ticks = static_cast<std::uint64_t>(time_.now() / std::chrono::nanoseconds(1));
    if (!write_bytes(address, std::string_view(reinterpret_cast<const char*>(&ticks), 8))) return fail(EFAULT);
    return 0;
}

// As QEMU maps them: an application's exit gives its status (0 for SYS_EXIT),
// any other reason 1.
std::uint32_t Semihosting::exit(std::uint32_t reason, std::uint32_t subcode)
{
    exit_status_ = reason == kApplicationExit ? static_cast<int>(subcode & 0xFF) : 1;
    return 0;
}

// ---- Guest memory --------------------------------------------------------------------------

bool Semihosting::read_words(std::uint32_t address, std::uint32_t* words, std::size_t count) const
{
    if (address % 4 != 0 || !reachable_(address, 4 * count, false)) return false;
    return cpu_.read(address, words, 4 * count);
}

std::optional<std::string> Semihosting::read_bytes(std::uint32_t address, std::uint32_t length) const
{
    if (length > kMostBytes || !reachable_(address, length, false)) return std::nullopt;
    std::string bytes(length, '\0');
    if (length && !cpu_.read(address, bytes.data(), length)) return std::nullopt;
    return bytes;
}

std::optional<std::string> Semihosting::read_string(std::uint32_t address) const
{
    std::string text;
    for (std::uint64_t at = address; at < 0x100000000ull && text.size() < kMostBytes; ++at) {
        char byte = 0;
        if (!reachable_(static_cast<std::uint32_t>(at), 1, false) || !cpu_.read(static_cast<std::uint32_t>(at), &byte, 1)) return std::nullopt;
        if (byte == '\0') return text;
        text += byte;
    }
    return std::nullopt;
}

bool Semihosting::write_bytes(std::uint32_t address, std::string_view bytes)
{
    if (bytes.empty()) return true;
    if (!reachable_(address, bytes.size(), true) || !cpu_.write(address, bytes.data(), bytes.size())) return false;
    execution_.forget_decoded(address, bytes.size());  // code run from SRAM may have changed
    return true;
}

std::uint32_t Semihosting::fail(int error)
{
    errno_ = error;
    return kFailed;
}

}  // namespace sim
