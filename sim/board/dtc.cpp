#include "board/dtc.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <span>

#include <fmt/format.h>

#include "board/description.hpp"

extern char** environ;

namespace sim {

extern const std::uint8_t kChipInclude[];
extern const std::size_t kChipIncludeSize;
extern const std::uint8_t kBindingsHeader[];
extern const std::size_t kBindingsHeaderSize;

namespace {

constexpr std::size_t kMaxDiagnostics = 64 << 10;
constexpr std::size_t kMaxBlob = 4 << 20;

// A folder of our own under $TMPDIR, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/boardsim-board-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw BoardError(fmt::format("cannot make a temporary folder for dtc: {}", std::strerror(errno)));
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(const std::filesystem::path& relative, std::span<const std::uint8_t> bytes) const
    {
        const std::filesystem::path target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw BoardError(fmt::format("cannot write {}", target.string()));
    }

private:
    std::filesystem::path path_;
};

std::string read_bounded(const std::filesystem::path& path, std::size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Runs `argv` (found on PATH) with no input, its stderr into `diagnostics`;
// the exit status, or nullopt when the program is not installed.
std::optional<int> run(const std::vector<std::string>& argv, const std::filesystem::path& diagnostics)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, diagnostics.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == ENOENT) return std::nullopt;
    if (error != 0) throw BoardError(fmt::format("cannot start {}: {}", argv[0], std::strerror(error)));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw BoardError(fmt::format("lost {}: {}", argv[0], std::strerror(errno)));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

CompilerError first_error(std::string_view diagnostics, const std::string& temporary)
{
    static const std::regex kDtcCheck(R"(^(\S+?):(\d+)\.\d+(?:-[\d.]+)?: ERROR \([^)]*\): (\S+): (.*)$)");
    static const std::regex kDtcSyntax(R"(^Error: (\S+?):(\d+)\.\d+(?:-[\d.]+)? (.*)$)");
    static const std::regex kCpp(R"(^(\S+?):(\d+):\d+: (?:fatal )?error: (.*)$)");
    std::string first_unlocated;
    std::size_t at = 0;
    while (at < diagnostics.size()) {
        std::size_t end = diagnostics.find('\n', at);
        if (end == std::string_view::npos) end = diagnostics.size();
        const std::string line(diagnostics.substr(at, end - at));
        at = end + 1;
        std::smatch m;
        std::string file, number, what;
        if (std::regex_match(line, m, kDtcCheck)) {
            file = m[1], number = m[2], what = fmt::format("{} (in {})", m[4].str(), m[3].str());
        } else if (std::regex_match(line, m, kDtcSyntax) || std::regex_match(line, m, kCpp)) {
            file = m[1], number = m[2], what = m[3];
        } else {
            if (first_unlocated.empty() && !line.empty() && line.front() != ' ') first_unlocated = line;
            continue;
        }
        if (!temporary.empty() && file.rfind(temporary, 0) == 0) file = "<boardsim>" + file.substr(temporary.size());
        return {true, fmt::format("{}:{}: {}", file, number, what)};
    }
    return {false, first_unlocated.empty() ? std::string("the compiler failed without saying why") : first_unlocated};
}

std::vector<std::uint8_t> compile_board_source(const std::filesystem::path& path)
{
    const TemporaryFolder folder;
    folder.write("tm4c1294ncpdt.dtsi", {kChipInclude, kChipIncludeSize});
    folder.write("dt-bindings/boardsim.h", {kBindingsHeader, kBindingsHeaderSize});
    const std::string here = path.parent_path().empty() ? "." : path.parent_path().string();
    const std::filesystem::path source = folder.path() / "board.dts";
    const std::filesystem::path blob = folder.path() / "board.dtb";
    const std::filesystem::path diagnostics = folder.path() / "diagnostics";
    const std::string temporary = folder.path().string();

    const auto compile = [&](const std::vector<std::string>& argv, std::string_view package) {
        const std::optional<int> status = run(argv, diagnostics);
        if (!status)
            throw BoardError(fmt::format("board file {} needs {} to be compiled (apt-get install {}), or give a "
                                         ".dtb", path.string(), argv[0], package));
        if (*status != 0) {
            const std::string said = read_bounded(diagnostics, kMaxDiagnostics);
            const CompilerError error = first_error(said, temporary);
            throw BoardError(error.located ? fmt::format("board file {}", error.text)
                                           : fmt::format("board file {}: {}", path.string(), error.text));
        }
    };
    compile({"cpp", "-nostdinc", "-undef", "-x", "assembler-with-cpp", "-I", here, "-I", temporary, "-o",
             source.string(), path.string()},
            "cpp");
    compile({"dtc", "-q", "-I", "dts", "-O", "dtb", "-i", here, "-i", temporary, "-o", blob.string(), source.string()},
            "device-tree-compiler");
    std::error_code error;
    const auto size = std::filesystem::file_size(blob, error);
    if (error || size > kMaxBlob) throw BoardError(fmt::format("board file {}: dtc gave no blob under 4 MiB", path.string()));
    const std::string bytes = read_bounded(blob, kMaxBlob);
    return {bytes.begin(), bytes.end()};
}

}  // namespace sim
