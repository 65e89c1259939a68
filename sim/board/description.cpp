#include "board/description.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>
#include <libfdt.h>

#include "board/dtc.hpp"

namespace sim {

extern const std::uint8_t kBuiltinBoard[];
extern const std::size_t kBuiltinBoardSize;

namespace {

// The blocks boardsim has a register-level model of, by compatible string.
constexpr std::string_view kModelled[] = {
    "boardsim,tm4c129-gpio",
    "boardsim,tm4c129-uart",
    "boardsim,tm4c129-timer",
    "boardsim,tm4c129-watchdog",
    "boardsim,tm4c129-hibernation",
    "boardsim,tm4c129-sysctl",
    "boardsim,tm4c129-i2c",
    "boardsim,tm4c129-flash-controller",
    "boardsim,tm4c129-eeprom",
    "boardsim,tm4c129-ssi",
    "boardsim,tm4c129-adc",
};

// The bus blocks whose children are chips on the bus, with the lines each
// brings out on pins.
constexpr const char* kI2cLines[] = {"scl", "sda"};
constexpr const char* kSsiLines[] = {"clk", "fss", "dat0", "dat1", "dat2", "dat3"};
struct BusKind {
    std::string_view compatible;
    std::span<const char* const> lines;
};
constexpr BusKind kBuses[] = {{"boardsim,tm4c129-i2c", kI2cLines}, {"boardsim,tm4c129-ssi", kSsiLines}};

const BusKind* bus_kind(std::string_view compatible)
{
    for (const BusKind& kind : kBuses) {
        if (kind.compatible == compatible) return &kind;
    }
    return nullptr;
}

// A blob larger than this is not a board.
constexpr std::size_t kMaxBlob = 4 << 20;

class Tree {
public:
    Tree(std::span<const std::uint8_t> blob, std::string origin) : blob_(blob.data()), origin_(std::move(origin))
    {
        if (blob.size() < sizeof(fdt_header) || blob.size() > kMaxBlob)
            fail("is not a devicetree blob (no header, or larger than 4 MiB)");
        const int status = fdt_check_full(blob_, blob.size());
        if (status != 0) fail(fmt::format("is not a valid devicetree blob: {}", fdt_strerror(status)));
        index_nodes();
    }

    [[noreturn]] void fail(std::string_view what) const { throw BoardError(fmt::format("{} {}", origin_, what)); }
    [[noreturn]] void fail_at(int node, std::string_view what) const
    {
        throw BoardError(fmt::format("{}: {}: {}", origin_, path(node), what));
    }

    const void* blob() const { return blob_; }

    std::string path(int node) const
    {
        const auto found = nodes_.find(node);
        return found != nodes_.end() ? found->second.path : "?";
    }
    // The node's parent (-1 for the root).
    int parent(int node) const
    {
        const auto found = nodes_.find(node);
        return found != nodes_.end() ? found->second.parent : -1;
    }

    std::optional<std::span<const std::uint8_t>> property(int node, const char* name) const
    {
        int length = 0;
        const void* value = fdt_getprop(blob_, node, name, &length);
        if (value == nullptr) return std::nullopt;
        return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(value), static_cast<std::size_t>(length));
    }
    bool has(int node, const char* name) const { return property(node, name).has_value(); }

    std::optional<std::string> string(int node, const char* name) const
    {
        const auto value = property(node, name);
        if (!value) return std::nullopt;
        if (value->empty() || value->back() != 0) fail_at(node, fmt::format("{} is not a string", name));
        return std::string(reinterpret_cast<const char*>(value->data()));
    }

    std::vector<std::string> strings(int node, const char* name) const
    {
        std::vector<std::string> out;
        const auto value = property(node, name);
        if (!value) return out;
        if (value->empty() || value->back() != 0) fail_at(node, fmt::format("{} is not a list of strings", name));
        for (std::size_t at = 0; at < value->size();) {
            const char* text = reinterpret_cast<const char*>(value->data() + at);
            out.emplace_back(text);
            at += out.back().size() + 1;
        }
        return out;
    }

    std::vector<std::uint32_t> cells(int node, const char* name) const
    {
        std::vector<std::uint32_t> out;
        const auto value = property(node, name);
        if (!value) return out;
        if (value->size() % 4 != 0) fail_at(node, fmt::format("{} is not a list of 32-bit cells", name));
        for (std::size_t at = 0; at < value->size(); at += 4) {
            fdt32_t cell;
            std::memcpy(&cell, value->data() + at, 4);
            out.push_back(fdt32_to_cpu(cell));
        }
        return out;
    }

    std::optional<std::uint32_t> cell(int node, const char* name) const
    {
        const auto values = cells(node, name);
        if (values.empty()) return std::nullopt;
        if (values.size() != 1) fail_at(node, fmt::format("{} must be one cell", name));
        return values.front();
    }

    bool enabled(int node) const
    {
        const auto status = string(node, "status");
        return !status || *status == "okay" || *status == "ok";
    }

    int by_phandle(int from, std::uint32_t phandle, const char* property) const
    {
        const auto found = nodes_by_phandle_.find(phandle);
        if (found == nodes_by_phandle_.end())
            fail_at(from, fmt::format("{} refers to no node (phandle {})", property, phandle));
        return found->second;
    }

    // A full path as path() gives it, or any other libfdt takes (an alias, a
    // name without its unit address).
    int by_path(std::string_view path) const
    {
        if (const auto found = nodes_by_path_.find(std::string(path)); found != nodes_by_path_.end()) return found->second;
        return fdt_path_offset_namelen(blob_, path.data(), static_cast<int>(path.size()));
    }

    template <class Visit>
    void children(int parent, Visit visit) const
    {
        int child;
        fdt_for_each_subnode(child, blob_, parent) visit(child);
    }

    // Every node in document order.
    template <class Visit>
    void all_nodes(Visit visit) const
    {
        for (int node = fdt_next_node(blob_, -1, nullptr); node >= 0; node = fdt_next_node(blob_, node, nullptr))
            visit(node);
    }

    bool compatible(int node, std::string_view with) const
    {
        const auto list = strings(node, "compatible");
        return std::find(list.begin(), list.end(), with) != list.end();
    }

private:
    // libfdt finds a phandle, a node's parent and its path by walking the tree
    // from the start; every block refers to its clock and pin providers and is
    // named by its path, so the walk is made once.
    void index_nodes()
    {
        std::vector<int> open;  // the nodes enclosing the next, by depth
        int depth = 0;          // (the root's is 1)
        for (int node = fdt_next_node(blob_, -1, &depth); node >= 0; node = fdt_next_node(blob_, node, &depth)) {
            if (depth < 1) break;
            open.resize(static_cast<std::size_t>(depth - 1));
            const int parent = open.empty() ? -1 : open.back();
            const char* name = fdt_get_name(blob_, node, nullptr);
            std::string path = parent < 0 ? "/" : nodes_.at(parent).path;
            if (parent >= 0) path += (path.size() > 1 ? "/" : "") + std::string(name ? name : "");
            nodes_by_path_.emplace(path, node);
            nodes_.emplace(node, NodeEntry{parent, std::move(path)});
            open.push_back(node);
            const std::uint32_t phandle = fdt_get_phandle(blob_, node);
            if (phandle != 0) nodes_by_phandle_.emplace(phandle, node);
        }
    }

    struct NodeEntry {
        int parent;
        std::string path;
    };
    const void* blob_;
    std::string origin_;
    std::unordered_map<std::uint32_t, int> nodes_by_phandle_;
    std::unordered_map<int, NodeEntry> nodes_;
    std::unordered_map<std::string, int> nodes_by_path_;
};

class Reader {
public:
    Reader(std::span<const std::uint8_t> blob, std::string origin) : tree_(blob, origin)
    {
        board_.origin = std::move(origin);
        board_.blob.assign(blob.begin(), blob.end());
    }

    BoardDescription read()
    {
        board_.model = tree_.string(0, "model").value_or("");
        read_memory();
        tree_.all_nodes([&](int node) {
            if (tree_.has(node, "label") && tree_.has(node, "reg") && !tree_.compatible(node, "fixed-clock") &&
                !on_bus(node))
                read_block(node);
        });
        std::sort(board_.blocks.begin(), board_.blocks.end(),
                  [](const BlockDescription& a, const BlockDescription& b) { return a.base() < b.base(); });
        read_crystals();
        tree_.all_nodes([&](int node) {
            if (tree_.compatible(node, "gpio-leds")) read_lights(node, board_.leds, "gpios");
            if (tree_.compatible(node, "gpio-keys")) read_lights(node, board_.buttons, "gpios");
        });
        read_line_pins();
        read_buses();
        read_ccp_pins();
        read_console();
        check_labels();
        return std::move(board_);
    }

private:
    void read_memory()
    {
        const std::pair<const char*, const char*> kinds[] = {
            {"soc-nv-flash", "flash"}, {"boardsim,rom", "ROM"}, {"mmio-sram", "SRAM"}};
        for (const auto& [compatible, name] : kinds) {
            int node = fdt_node_offset_by_compatible(tree_.blob(), -1, compatible);
            if (node < 0) tree_.fail(fmt::format("has no {} (no node compatible with \"{}\")", name, compatible));
            const auto ranges = ranges_of(node);
            if (ranges.size() != 1) tree_.fail_at(node, "the memory needs one reg entry");
            board_.memory.push_back({name, ranges.front()});
            if (std::string_view(name) == "flash") read_flash_prefetch(node);
        }
    }

    // boardsim,prefetch-buffers = <count line-bytes>: the flash's prefetch
    // buffers, which let a short loop run without the flash's wait states.
    void read_flash_prefetch(int node)
    {
        const auto cells = tree_.cells(node, "boardsim,prefetch-buffers");
        if (cells.empty()) return;
        if (cells.size() != 2 || cells[0] < 2 || cells[1] == 0 || (cells[1] & (cells[1] - 1)) != 0)
            tree_.fail_at(node, "boardsim,prefetch-buffers must be <count line-bytes>: 2 or more lines of a power of 2 bytes");
        board_.flash_prefetch = {cells[0], cells[1]};
    }

    std::vector<BlockRange> ranges_of(int node) const
    {
        const auto reg = tree_.cells(node, "reg");
        if (reg.empty() || reg.size() % 2 != 0) tree_.fail_at(node, "reg must be pairs of <address size>");
        const auto names = tree_.strings(node, "reg-names");
        std::vector<BlockRange> ranges;
        for (std::size_t i = 0; i < reg.size(); i += 2) {
            if (reg[i + 1] == 0 || reg[i] + std::uint64_t{reg[i + 1]} > (std::uint64_t{1} << 32))
                tree_.fail_at(node, fmt::format("reg entry <0x{:x} 0x{:x}> is empty or passes 4 GiB", reg[i], reg[i + 1]));
            ranges.push_back({reg[i], reg[i + 1], i / 2 < names.size() ? names[i / 2] : std::string()});
        }
        return ranges;
    }

    void read_block(int node)
    {
        BlockDescription block;
        block.name = *tree_.string(node, "label");
        block.path = tree_.path(node);
        const auto compatible = tree_.strings(node, "compatible");
        block.compatible = compatible.empty() ? std::string() : compatible.front();
        block.ranges = ranges_of(node);
        for (std::uint32_t line : tree_.cells(node, "interrupts")) {
            if (line >= 240) tree_.fail_at(node, fmt::format("interrupt {} is past the last of the core (239)", line));
            block.interrupts.push_back(line);
        }
        block.gate = gate_of(node);
        block.file = tree_.string(node, "boardsim,file").value_or("");
        if (!tree_.enabled(node)) {
            block.support = BlockSupport::Absent;
        } else if (std::find(std::begin(kModelled), std::end(kModelled), block.compatible) != std::end(kModelled)) {
            block.support = BlockSupport::Modelled;
        } else if (tree_.has(node, "boardsim,stub")) {
            block.support = BlockSupport::Stubbed;
        }
        if (board_.block(block.name)) tree_.fail_at(node, fmt::format("a second block is labelled {}", block.name));
        board_.blocks.push_back(std::move(block));
    }

    // The first clocks entry that refers to a node with #clock-cells = <2>:
    // system control's gating banks.
    std::optional<PeripheralId> gate_of(int node) const
    {
        const auto clocks = tree_.cells(node, "clocks");
        for (std::size_t i = 0; i < clocks.size();) {
            const int provider = tree_.by_phandle(node, clocks[i], "clocks");
            const std::uint32_t count = tree_.cell(provider, "#clock-cells").value_or(0);
            if (i + 1 + count > clocks.size()) tree_.fail_at(node, "clocks has fewer cells than its provider asks");
            if (count == 2 && tree_.compatible(provider, "boardsim,tm4c129-sysctl")) {
                const std::uint32_t class_offset = clocks[i + 1];
                const std::uint32_t bit = clocks[i + 2];
                if (class_offset % 4 != 0 || class_offset >= 0x100 || bit > 31)
                    tree_.fail_at(node, fmt::format("clock gate <0x{:x} {}> names no instance (class offsets are "
                                                    "multiples of 4 below 0x100, bits 0 to 31)", class_offset, bit));
                return PeripheralId{class_offset, bit};
            }
            i += 1 + count;
        }
        return std::nullopt;
    }

    void read_crystals()
    {
        const auto frequency_of = [&](const char* label_path) -> std::uint32_t {
            const int node = tree_.by_path(label_path);
            if (node < 0 || !tree_.enabled(node)) return 0;
            const auto hz = tree_.cell(node, "clock-frequency");
            if (!hz || *hz == 0) tree_.fail_at(node, "an enabled crystal needs its clock-frequency");
            return *hz;
        };
        board_.main_crystal_hz = frequency_of("/clocks/oscillator-main");
        board_.rtc_crystal_hz = frequency_of("/clocks/oscillator-rtc");
        if (board_.main_crystal_hz != 0 && (board_.main_crystal_hz < 4'000'000 || board_.main_crystal_hz > 25'000'000))
            tree_.fail_at(tree_.by_path("/clocks/oscillator-main"), "the main oscillator takes a crystal of 4 to 25 MHz");
    }

    // A gpios entry <&port PIN FLAGS>.
    PinDescription pin_of(int node, const char* property) const
    {
        const auto cells = tree_.cells(node, property);
        if (cells.size() != 3) tree_.fail_at(node, fmt::format("{} must be <&port PIN FLAGS>", property));
        return pin_from(node, property, cells[0], cells[1], cells[2] & 1u);
    }

    PinDescription pin_from(int node, const char* property, std::uint32_t phandle, std::uint32_t pin,
                            bool active_low) const
    {
        const int port = tree_.by_phandle(node, phandle, property);
        const auto name = tree_.string(port, "label").value_or("");
        if (!tree_.has(port, "gpio-controller") || name.size() != 5 || name.rfind("GPIO", 0) != 0)
            tree_.fail_at(node, fmt::format("{} refers to {}, which is not a GPIO port", property, tree_.path(port)));
        if (!tree_.enabled(port)) tree_.fail_at(node, fmt::format("{} is on {}, which the part lacks", property, name));
        if (pin > 7) tree_.fail_at(node, fmt::format("{}: {} has pins 0 to 7, not {}", property, name, pin));
        return {name[4], pin, active_low};
    }

    void read_lights(int parent, std::vector<BoardLight>& into, const char* property)
    {
        tree_.children(parent, [&](int node) {
            if (!tree_.enabled(node)) return;
            const auto label = tree_.string(node, "label");
            if (!label || label->empty()) tree_.fail_at(node, "needs a label");
            into.push_back({*label, pin_of(node, property)});
        });
    }

    void read_line_pins()
    {
        for (const BlockDescription& block : board_.blocks) {
            if (block.compatible != "boardsim,tm4c129-uart" || !block.on_part()) continue;
            const int node = tree_.by_path(block.path);
            const unsigned uart = static_cast<unsigned>(std::stoul(block.name.substr(4)));
            for (const auto& [property, transmit] : {std::pair{"boardsim,rx-pin", false}, {"boardsim,tx-pin", true}}) {
                const auto cells = tree_.cells(node, property);
                if (cells.empty()) continue;
                if (cells.size() != 3) tree_.fail_at(node, fmt::format("{} must be <&port PIN FUNCTION>", property));
                if (cells[2] > 15) tree_.fail_at(node, fmt::format("{}: function codes are 0 to 15", property));
                board_.line_pins.push_back({uart, transmit, pin_from(node, property, cells[0], cells[1], false), cells[2]});
            }
        }
    }

    bool on_bus(int node) const
    {
        const int parent = tree_.parent(node);
        if (parent < 0) return false;
        const auto compatible = tree_.strings(parent, "compatible");
        return !compatible.empty() && bus_kind(compatible.front());
    }

    // A bus block's pins (boardsim,scl-pin = <&gpiob 2 2>) and its chips.
    void read_buses()
    {
        for (const BlockDescription& block : board_.blocks) {
            const BusKind* kind = bus_kind(block.compatible);
            if (!kind || !block.on_part()) continue;
            const int node = tree_.by_path(block.path);
            for (const char* line : kind->lines) {
                const std::string property = fmt::format("boardsim,{}-pin", line);
                const auto cells = tree_.cells(node, property.c_str());
                if (cells.empty()) continue;
                if (cells.size() != 3) tree_.fail_at(node, fmt::format("{} must be <&port PIN FUNCTION>", property));
                if (cells[2] > 15) tree_.fail_at(node, fmt::format("{}: function codes are 0 to 15", property));
                board_.bus_pins.push_back(
                    {block.name, line, pin_from(node, property.c_str(), cells[0], cells[1], false), cells[2]});
            }
            read_chip_selects(block, node);
            tree_.children(node, [&](int child) {
                if (tree_.enabled(child)) read_bus_device(block, child);
            });
        }
    }

    // cs-gpios = <&gpioX PIN FLAGS>, one entry per chip select: lines "cs0", "cs1", ...
    void read_chip_selects(const BlockDescription& block, int node)
    {
        const auto cells = tree_.cells(node, "cs-gpios");
        if (cells.size() % 3 != 0) tree_.fail_at(node, "cs-gpios must be entries of <&port PIN FLAGS>");
        for (std::size_t i = 0; i < cells.size(); i += 3) {
            board_.bus_pins.push_back({block.name, fmt::format("cs{}", i / 3),
                                       pin_from(node, "cs-gpios", cells[i], cells[i + 1], cells[i + 2] & 1u), 0});
        }
    }

    void read_bus_device(const BlockDescription& bus, int node)
    {
        BusDeviceDescription device;
        device.bus = bus.name;
        device.path = tree_.path(node);
        const std::string node_name = fdt_get_name(tree_.blob(), node, nullptr);
        device.name = tree_.string(node, "label").value_or(node_name.substr(0, node_name.find('@')));
        const auto compatible = tree_.strings(node, "compatible");
        if (compatible.empty()) tree_.fail_at(node, "a chip on a bus needs its compatible");
        device.compatible = compatible.front();
        const auto reg = tree_.cell(node, "reg");
        if (!reg || *reg > 0x7F) tree_.fail_at(node, "reg must be the chip's 7-bit address, e.g. <0x50>");
        device.address = *reg;
        if (const auto file = tree_.string(node, "boardsim,file")) {
            if (file->empty()) tree_.fail_at(node, "boardsim,file is empty");
            device.file = std::filesystem::path(*file);
        }
        device.size = tree_.cell(node, "size");
        for (const BusDeviceDescription& other : board_.bus_devices) {
            if (other.name == device.name)
                tree_.fail_at(node, fmt::format("a second chip is named {} (give one a label)", device.name));
        }
        board_.bus_devices.push_back(std::move(device));
    }

    // boardsim,ccp0-pins and boardsim,ccp1-pins: every pin the chip's mux can
    // give the signal, <&port PIN FUNCTION> each.
    void read_ccp_pins()
    {
        for (const BlockDescription& block : board_.blocks) {
            if (block.compatible != "boardsim,tm4c129-timer" || !block.on_part()) continue;
            const int node = tree_.by_path(block.path);
            const unsigned timer = static_cast<unsigned>(std::stoul(block.name.substr(5)));
            for (unsigned ccp = 0; ccp < 2; ++ccp) {
                const std::string property = fmt::format("boardsim,ccp{}-pins", ccp);
                const auto cells = tree_.cells(node, property.c_str());
                if (cells.size() % 3 != 0)
                    tree_.fail_at(node, fmt::format("{} must be <&port PIN FUNCTION>, ...", property));
                for (std::size_t i = 0; i < cells.size(); i += 3) {
                    if (cells[i + 2] > 15) tree_.fail_at(node, fmt::format("{}: function codes are 0 to 15", property));
                    board_.ccp_pins.push_back(
                        {timer, ccp, pin_from(node, property.c_str(), cells[i], cells[i + 1], false), cells[i + 2]});
                }
            }
        }
    }

    void read_console()
    {
        const int chosen = tree_.by_path("/chosen");
        if (chosen < 0) return;
        const auto stdout_path = tree_.string(chosen, "stdout-path");
        if (!stdout_path) return;
        const std::string_view path = std::string_view(*stdout_path).substr(0, stdout_path->find(':'));
        const int node = path.starts_with('/') ? tree_.by_path(path) : -1;
        const auto label = node >= 0 ? tree_.string(node, "label") : std::nullopt;
        const BlockDescription* block = label ? board_.block(*label) : nullptr;
        if (!block || block->compatible != "boardsim,tm4c129-uart")
            tree_.fail_at(chosen, fmt::format("stdout-path {} is not a UART", *stdout_path));
        if (!block->on_part()) tree_.fail_at(chosen, fmt::format("stdout-path: the part lacks {}", block->name));
        board_.console_uart = static_cast<unsigned>(std::stoul(block->name.substr(4)));
    }

    // Labels are what the LEDs and buttons are called by; a pin is called by
    // its pin name. A label that reads as a pin name would be ambiguous.
    void check_labels() const
    {
        std::vector<std::string> seen;
        for (const auto* lights : {&board_.leds, &board_.buttons}) {
            for (const BoardLight& light : *lights) {
                if (looks_like_pin(light.label))
                    tree_.fail(fmt::format("labels {} as LED or button: a label may not be a pin name", light.label));
                if (std::find(seen.begin(), seen.end(), light.label) != seen.end())
                    tree_.fail(fmt::format("has two LEDs or buttons labelled {}", light.label));
                seen.push_back(light.label);
            }
        }
    }

    static bool looks_like_pin(std::string_view name)
    {
        return name.size() == 3 && (name[0] == 'P' || name[0] == 'p') && std::isalpha(static_cast<unsigned char>(name[1])) &&
               name[2] >= '0' && name[2] <= '7';
    }

    Tree tree_;
    BoardDescription board_;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw BoardError(fmt::format("board file {}: no such file (or not a regular file)", path.string()));
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kMaxBlob) throw BoardError(fmt::format("board file {}: larger than 4 MiB", path.string()));
    }
    if (in.bad()) throw BoardError(fmt::format("board file {}: cannot be read", path.string()));
    return bytes;
}

}  // namespace

const BlockDescription* BoardDescription::block(std::string_view name) const
{
    for (const BlockDescription& b : blocks) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

const BlockDescription* BoardDescription::block_at(std::uint32_t address) const
{
    const BlockDescription* best = nullptr;
    std::uint32_t best_size = 0;
    for (const BlockDescription& b : blocks) {
        for (const BlockRange& range : b.ranges) {
            if (range.contains(address) && (!best || range.size < best_size)) {
                best = &b;
                best_size = range.size;
            }
        }
    }
    return best;
}

const BlockDescription* BoardDescription::block_of_gate(std::uint32_t class_offset, unsigned bit) const
{
    for (const BlockDescription& b : blocks) {
        if (b.gate && b.gate->class_offset == class_offset && b.gate->bit == bit) return &b;
    }
    return nullptr;
}

const MemoryDescription* BoardDescription::memory_named(std::string_view name) const
{
    for (const MemoryDescription& m : memory) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

namespace {

const BoardLight* labelled(const std::vector<BoardLight>& lights, std::string_view label)
{
    for (const BoardLight& light : lights) {
        if (light.label == label) return &light;
    }
    return nullptr;
}

}  // namespace

const BoardLight* BoardDescription::led(std::string_view label) const { return labelled(leds, label); }

const BoardLight* BoardDescription::button(std::string_view label) const { return labelled(buttons, label); }

const BoardDescription& builtin_board()
{
    static const BoardDescription board = parse_board({kBuiltinBoard, kBuiltinBoardSize}, "the built-in board");
    return board;
}

BoardDescription parse_board(std::span<const std::uint8_t> blob, std::string origin)
{
    return Reader(blob, std::move(origin)).read();
}

BoardDescription load_board(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = read_file(path);
    const std::string origin = "board file " + path.string();
    const bool is_blob = bytes.size() >= 4 && fdt_magic(bytes.data()) == FDT_MAGIC;
    BoardDescription board = is_blob ? parse_board(bytes, origin) : parse_board(compile_board_source(path), origin);
    board.folder = path.parent_path();
    return board;
}

std::string block_list(const BoardDescription& board)
{
    std::string text = fmt::format("{}{}{}:\n", board.model.empty() ? "" : board.model, board.model.empty() ? "" : ", ",
                                   board.origin);
    for (const BlockDescription& block : board.blocks) {
        std::string lines;
        for (unsigned line : block.interrupts) lines += fmt::format("{}{}", lines.empty() ? "" : ",", line);
        const std::string gate = block.gate ? fmt::format("0x{:02X}/{}", block.gate->class_offset, block.gate->bit) : "-";
        text += fmt::format("  0x{:08X}  {:<10} {:<12}  interrupts {:<12} clock gate {}\n", block.base(), block.name,
                            support_name(block.support), lines.empty() ? "-" : lines, gate);
    }
    return text;
}

std::string_view support_name(BlockSupport support)
{
    switch (support) {
    case BlockSupport::Modelled: return "modelled";
    case BlockSupport::Stubbed: return "stubbed";
    case BlockSupport::Unmodelled: return "not modelled";
    case BlockSupport::Absent: return "absent";
    }
    return "?";
}

}  // namespace sim

namespace sim {

namespace {

bool printable_strings(std::span<const std::uint8_t> value)
{
    if (value.empty() || value.back() != 0 || value.front() == 0) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::uint8_t c = value[i];
        if (c == 0 && i + 1 < value.size() && value[i + 1] == 0) return false;
        if (c != 0 && (c < 0x20 || c > 0x7E || c == '"' || c == '\\')) return false;
    }
    return true;
}

std::string property_value(std::span<const std::uint8_t> value)
{
    if (value.empty()) return {};
    std::string text = " = ";
    if (printable_strings(value)) {
        for (std::size_t at = 0; at < value.size();) {
            const std::string_view item(reinterpret_cast<const char*>(value.data() + at));
            text += fmt::format("{}\"{}\"", at ? ", " : "", item);
            at += item.size() + 1;
        }
    } else if (value.size() % 4 == 0) {
        text += "<";
        for (std::size_t at = 0; at < value.size(); at += 4) {
            fdt32_t cell;
            std::memcpy(&cell, value.data() + at, 4);
            text += fmt::format("{}0x{:x}", at ? " " : "", fdt32_to_cpu(cell));
        }
        text += ">";
    } else {
        text += "[";
        for (std::size_t at = 0; at < value.size(); ++at) text += fmt::format("{}{:02x}", at ? " " : "", value[at]);
        text += "]";
    }
    return text;
}

void print_node(const void* blob, int node, int depth, std::string& out)
{
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    const char* name = fdt_get_name(blob, node, nullptr);
    out += fmt::format("{}{} {{\n", indent, depth == 0 ? "/" : name);
    int property;
    fdt_for_each_property_offset(property, blob, node)
    {
        const char* property_name = nullptr;
        int length = 0;
        const void* value = fdt_getprop_by_offset(blob, property, &property_name, &length);
        out += fmt::format("{}\t{}{};\n", indent, property_name,
                           property_value({static_cast<const std::uint8_t*>(value), static_cast<std::size_t>(length)}));
    }
    int child;
    fdt_for_each_subnode(child, blob, node)
    {
        out += "\n";
        print_node(blob, child, depth + 1, out);
    }
    out += fmt::format("{}}};\n", indent);
}

}  // namespace

std::string board_source(const BoardDescription& board)
{
    std::string out = fmt::format("/dts-v1/;\n\n// {}\n", board.origin);
    print_node(board.blob.data(), 0, 0, out);
    return out;
}

}  // namespace sim
