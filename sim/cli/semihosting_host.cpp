#include "cli/semihosting_host.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace boardsim {

namespace {

// A name beneath `root`, resolved without leaving it.
int open_beneath(int root, const std::string& name, int flags)
{
    open_how how{};
    // (O_PATH takes no other flags.)
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | (flags & O_PATH ? 0 : O_NOCTTY));
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// A file only read: the file itself.
class ReadFile : public sim::SemihostingFile {
public:
    explicit ReadFile(int fd) : fd_(fd) {}
    ~ReadFile() override { ::close(fd_); }

    long write(std::string_view) override { return -EBADF; }
    std::optional<std::string> read(std::size_t most, int& error) override
    {
        std::string bytes(most, '\0');
        ssize_t got = -1;
        do {
            got = ::read(fd_, bytes.data(), most);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = errno;
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }
    int seek(std::uint64_t position) override
    {
        return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0 ? -errno : 0;
    }
    long long length() override
    {
        struct stat status;
        return ::fstat(fd_, &status) == 0 ? status.st_size : -errno;
    }

protected:
    int fd_;
};

// A file written: a temporary beside it, put in its place when closed.
class WrittenFile : public ReadFile {
public:
    WrittenFile(int fd, int directory, std::string temporary, std::string name, bool append)
        : ReadFile(fd), directory_(directory), temporary_(std::move(temporary)), name_(std::move(name)),
          append_(append)
    {
    }
    ~WrittenFile() override
    {
        const bool kept = !failed_ && ::fsync(fd_) == 0 &&
                          ::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) == 0;
        if (!kept) ::unlinkat(directory_, temporary_.c_str(), 0);
        ::close(directory_);
    }

    long write(std::string_view bytes) override
    {
        if (append_ && ::lseek(fd_, 0, SEEK_END) < 0) return -errno;
        if (!write_all(fd_, bytes)) {
            failed_ = true;
            return -(errno ? errno : EIO);
        }
        return static_cast<long>(bytes.size());
    }

private:
    int directory_;
    std::string temporary_;
    std::string name_;
    bool append_;
    bool failed_ = false;
};

std::string temporary_name(const std::string& name)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string suffix(6, 'x');
    for (char& letter : suffix) letter = kLetters[random() % (sizeof kLetters - 1)];
    return "." + name + ".boardsim-" + suffix;
}

// The file `base` in `directory` as it is now, copied into `temporary`
// (for the modes that keep what the file had).
bool copy_into(int directory, const std::string& base, int temporary)
{
    const int old = ::openat(directory, base.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (old < 0) return false;
    char buffer[65536];
    bool good = true;
    for (;;) {
        const ssize_t got = ::read(old, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            good = got == 0;
            break;
        }
        if (!write_all(temporary, {buffer, static_cast<std::size_t>(got)})) {
            good = false;
            break;
        }
    }
    ::close(old);
    return good;
}

}  // namespace

ProgramHost::ProgramHost(const std::string& input, const std::string& root)
{
    if (input == "-") {
        input_fd_ = 0;
    } else if (!input.empty()) {
        input_fd_ = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (input_fd_ < 0) {
            throw std::runtime_error(
                fmt::format("--semihosting-input {}: cannot be read: {}", input, std::strerror(errno)));
        }
        own_input_ = true;
    }
    if (!root.empty()) {
        root_fd_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root_fd_ < 0) {
            const std::string reason = std::strerror(errno);
            if (own_input_) ::close(input_fd_);
            throw std::runtime_error(fmt::format("--semihosting-root {}: not a directory to use: {}", root, reason));
        }
    }
}

ProgramHost::~ProgramHost()
{
    if (own_input_) ::close(input_fd_);
    if (root_fd_ >= 0) ::close(root_fd_);
}

void ProgramHost::write_console(std::string_view bytes)
{
    if (output_) output_->write(bytes);
}

std::string ProgramHost::read_console(std::size_t most)
{
    if (input_fd_ < 0 || most == 0) return {};
    if (output_) output_->flush();  // a prompt shows before the program waits
    std::string bytes(most, '\0');
    ssize_t got = -1;
    do {
        got = ::read(input_fd_, bytes.data(), most);
    } while (got < 0 && errno == EINTR);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

std::unique_ptr<sim::SemihostingFile> ProgramHost::open_file(std::string_view name, std::string_view mode, int& error)
{
    if (root_fd_ < 0 || name.empty()) {
        error = root_fd_ < 0 ? EACCES : ENOENT;
        return nullptr;
    }
    const std::string path(name);
    if (mode.front() == 'r' && mode.find('+') == std::string_view::npos) {
        const int fd = open_beneath(root_fd_, path, O_RDONLY);
        struct stat status;
        if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            error = fd < 0 ? errno : EINVAL;  // a FIFO or device could hold the run
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        return std::make_unique<ReadFile>(fd);
    }
    // Written: the directory beneath the root, then a temporary in it.
    const std::size_t slash = path.rfind('/');
    const std::string directory_name = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        error = EISDIR;
        return nullptr;
    }
    const int directory = open_beneath(root_fd_, directory_name, O_PATH | O_DIRECTORY);
    if (directory < 0) {
        error = errno;
        return nullptr;
    }
    struct stat status;
    const bool exists = ::fstatat(directory, base.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    const bool keeps_content = mode.front() == 'a' || mode.front() == 'r';
    error = 0;
    if (exists && !S_ISREG(status.st_mode)) error = S_ISLNK(status.st_mode) ? ELOOP : EINVAL;
    else if (!exists && mode.front() == 'r') error = ENOENT;
    const mode_t permissions = exists ? status.st_mode & 07777 : 0666;
    std::string temporary = temporary_name(base);
    const int fd = error ? -1 : ::openat(directory, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, exists ? permissions : permissions & ~0022) != 0 ||
        (exists && keeps_content && !copy_into(directory, base, fd)) ||
        ::lseek(fd, 0, mode.front() == 'a' ? SEEK_END : SEEK_SET) < 0) {
        if (!error) error = errno ? errno : EIO;
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(directory, temporary.c_str(), 0);
        }
        ::close(directory);
        return nullptr;
    }
    return std::make_unique<WrittenFile>(fd, directory, std::move(temporary), base, mode.front() == 'a');
}

}  // namespace boardsim
