// The waveform as an FST file (gtkwave's compressed format), through the FST
// writer gtkwave ships (fstapi, as Debian's verilator package carries it).
// The writer works on files of its own, which it seeks in: they live in a
// private directory under the system's temporary directory, removed when the
// file is done, and the finished file is handed to the run's output, so that
// it reaches its place as every other output does (outputs.hpp). The header
// carries a fixed date, so that equal runs give equal files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/outputs.hpp"
#include "cli/waveform.hpp"

namespace boardsim {

class FstFile : public WaveformSink {
public:
    // Throws std::runtime_error with one line when the writer cannot start.
    FstFile();
    ~FstFile() override;
    FstFile(const FstFile&) = delete;
    FstFile& operator=(const FstFile&) = delete;

    void declare(std::span<const std::string> names, std::int64_t resolution_ps) override;
    void step(std::int64_t step) override;
    void level(std::size_t wire, bool level) override;

    // Ends the file and writes its bytes to `output`; false if the writer
    // left no file to read.
    bool finish(Output& output);

private:
    void remove_files();

    std::filesystem::path directory_;
    std::filesystem::path file_;
    void* writer_ = nullptr;
    std::vector<std::uint32_t> handles_;
};

}  // namespace boardsim
