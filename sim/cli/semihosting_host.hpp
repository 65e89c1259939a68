// What a program's semihosting calls reach on this host (--semihosting):
// its console output goes to an output of the run (outputs.hpp), its console
// input comes from a file or stdin, and its files lie beneath the one
// directory the user named (--semihosting-root), opened so that no name, "..",
// absolute path or symbolic link can leave it (openat2 with RESOLVE_BENEATH).
// A file opened for writing is written as the run's outputs are: under a
// temporary name beside it, which takes the final name (with the old file's
// permissions) when the program closes it or the run ends; a write that
// failed leaves the old file as it was.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/outputs.hpp"
#include "core/semihosting.hpp"

namespace boardsim {

class ProgramHost : public sim::SemihostingHost {
public:
    // `input`: a path, "-" for stdin, or empty for none (reads find the end).
    // `root`: the directory of the program's files, or empty for none. Throws
    // std::runtime_error with one line when either cannot be opened.
    ProgramHost(const std::string& input, const std::string& root);
    ~ProgramHost() override;
    // Where the console's bytes go from now on.
    void attach(Output& output) { output_ = &output; }

    void write_console(std::string_view bytes) override;
    std::string read_console(std::size_t most) override;
    std::unique_ptr<sim::SemihostingFile> open_file(std::string_view name, std::string_view mode, int& error) override;

private:
    Output* output_ = nullptr;
    int input_fd_ = -1;
    bool own_input_ = false;
    int root_fd_ = -1;
};

}  // namespace boardsim
