#include "cli/fst_waveform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "fstapi.h"

namespace boardsim {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFixedDate = "Thu Jan  1 00:00:00 1970";

// The power of ten of a step of 1, 10 or 100 of s, ms, us, ns or ps.
int exponent_of(std::int64_t picoseconds)
{
    int exponent = -12;
    for (; picoseconds >= 10; picoseconds /= 10) ++exponent;
    return exponent;
}

}  // namespace

FstFile::FstFile()
{
    std::string pattern = (fs::temp_directory_path() / "boardsim-fst-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error(fmt::format("cannot make a directory for the FST writer in {}: {}",
                                             fs::temp_directory_path().string(), std::strerror(errno)));
    }
    directory_ = pattern;
    file_ = directory_ / "waveform.fst";
    writer_ = fstWriterCreate(file_.c_str(), 1);
    if (!writer_) {
        remove_files();
        throw std::runtime_error(fmt::format("the FST writer cannot start in {}", directory_.string()));
    }
    fstWriterSetDate(writer_, kFixedDate);
    fstWriterSetVersion(writer_, "boardsim");
}

FstFile::~FstFile()
{
    if (writer_) fstWriterClose(writer_);
    remove_files();
}

void FstFile::remove_files()
{
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

void FstFile::declare(std::span<const std::string> names, std::int64_t resolution_ps)
{
    fstWriterSetTimescale(writer_, exponent_of(resolution_ps));
    fstWriterSetScope(writer_, FST_ST_VCD_MODULE, "board", nullptr);
    for (const std::string& name : names) {
        handles_.push_back(fstWriterCreateVar(writer_, FST_VT_VCD_WIRE, FST_VD_IMPLICIT, 1, name.c_str(), 0));
    }
    fstWriterSetUpscope(writer_);
}

void FstFile::step(std::int64_t step) { fstWriterEmitTimeChange(writer_, static_cast<std::uint64_t>(step)); }

void FstFile::level(std::size_t wire, bool level) { fstWriterEmitValueChange(writer_, handles_.at(wire), level ? "1" : "0"); }

bool FstFile::finish(Output& output)
{
    fstWriterClose(std::exchange(writer_, nullptr));
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.write({buffer, static_cast<std::size_t>(got)});
    }
    ::close(fd);
    remove_files();
    return true;
}

}  // namespace boardsim
