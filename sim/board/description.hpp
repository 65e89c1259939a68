// The board as its description says: the chip's memory and blocks (each by
// name, address ranges, interrupt lines and clock gate; present on the part
// or not), and what the board adds: the crystals, the LEDs and buttons on
// their pins, the UART lines on their pins, and the console.
//
// A description is a flattened devicetree blob, read with libfdt. The
// built-in board is compiled when boardsim is built; a board file in
// devicetree source is compiled with dtc (after the C preprocessor) when it
// is loaded, with the chip's include and the bindings header found in a
// private temporary folder; a .dtb file is read as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock_gates.hpp"

namespace sim {

// A board file that cannot be read, compiled or understood: the message is
// one line naming the file (and the line, where the compiler told it).
class BoardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BlockRange {
    std::uint32_t base;
    std::uint32_t size;
    std::string name;  // its reg-names entry, if any

    bool contains(std::uint32_t address) const { return address - base < size; }
};

// What boardsim does with a block of the chip.
enum class BlockSupport {
    Modelled,  // a register-level model answers
    Stubbed,   // the board file asks for a stub: reads 0, writes ignored, each access logged
    Unmodelled,  // on the part, without a model: each access is named in the guest log
    Absent,    // status = "disabled": not on this part
};

struct BlockDescription {
    std::string name;        // its label, e.g. "UART0"
    std::string compatible;  // its first compatible string
    std::string path;        // its node, e.g. "/soc/serial@4000c000"
    std::vector<BlockRange> ranges;
    std::vector<unsigned> interrupts;
    std::optional<PeripheralId> gate;  // its clocks entry from system control
    BlockSupport support = BlockSupport::Unmodelled;
    std::string file;  // boardsim,file: where the block keeps what survives power (the EEPROM's store)

    std::uint32_t base() const { return ranges.front().base; }
    bool on_part() const { return support != BlockSupport::Absent; }
};

// A pin of a GPIO port, as a gpios cell names it.
struct PinDescription {
    char port;  // 'A' to 'T'
    unsigned pin;
    bool active_low = false;

    std::string name() const { return std::string("P") + port + std::to_string(pin); }
};

// An LED (gpio-leds) or a button (gpio-keys): its label and its pin.
struct BoardLight {
    std::string label;
    PinDescription pin;
};

// A UART's receive or transmit line brought out on a pin, where the pin's
// function code in GPIO_PORT_CONTROL connects it.
struct LinePinDescription {
    unsigned uart;
    bool transmit;
    PinDescription pin;
    unsigned function;
};

// A line of a serial bus block brought out on a pin ("scl", "sda"), where
// the pin's function code in GPIO_PORT_CONTROL connects it.
struct BusPinDescription {
    std::string block;  // "I2C0"
    std::string line;
    PinDescription pin;
    unsigned function;
};

// A timer's capture/compare signal (CCP0 timer A's, CCP1 timer B's) and one
// pin the mux can give it, where the pin's function code connects it.
struct CcpPinDescription {
    unsigned timer;
    unsigned ccp;
    PinDescription pin;
    unsigned function;
};

// A chip on a bus: a child node of the bus block, `reg` its address. Its
// name is its label property, or else the node's name before the '@'.
struct BusDeviceDescription {
    std::string bus;  // "I2C0"
    std::string name;
    std::string compatible;
    std::uint32_t address;
    std::string path;
    // Where it keeps its data (boardsim,file), relative to the board file's folder.
    std::optional<std::filesystem::path> file;
    // Its capacity in bytes (size), for a chip that takes one.
    std::optional<std::uint32_t> size;
};

struct MemoryDescription {
    std::string name;  // "flash", "ROM", "SRAM"
    BlockRange range;
};

struct BoardDescription {
    std::string origin;  // "the built-in board" or the file it was read from
    std::string model;
    std::vector<MemoryDescription> memory;
    struct {
        unsigned buffers = 0;  // the flash's prefetch buffers (0: none)
        std::uint32_t line_bytes = 0;
    } flash_prefetch;
    std::vector<BlockDescription> blocks;  // in address order
    std::uint32_t main_crystal_hz = 0;     // 0: no crystal on the main oscillator
    std::uint32_t rtc_crystal_hz = 0;      // 0: none on the hibernation module
    std::vector<BoardLight> leds;
    std::vector<BoardLight> buttons;
    std::vector<LinePinDescription> line_pins;
    std::vector<BusPinDescription> bus_pins;
    std::vector<BusDeviceDescription> bus_devices;
    std::filesystem::path folder;          // of the board file; files are found from it
    std::vector<CcpPinDescription> ccp_pins;
    std::optional<unsigned> console_uart;  // chosen/stdout-path
    std::vector<std::uint8_t> blob;        // the tree as read

    const BlockDescription* block(std::string_view name) const;
    // The block whose ranges hold `address`; the smallest range wins, so a
    // block inside another's page is found.
    const BlockDescription* block_at(std::uint32_t address) const;
    const BlockDescription* block_of_gate(std::uint32_t class_offset, unsigned bit) const;
    const MemoryDescription* memory_named(std::string_view name) const;
    const BoardLight* led(std::string_view label) const;
    const BoardLight* button(std::string_view label) const;
};

// The board boardsim runs on unless told otherwise.
const BoardDescription& builtin_board();
// A board file: devicetree source (.dts, compiled with cpp and dtc) or a
// compiled blob (.dtb). Throws BoardError.
BoardDescription load_board(const std::filesystem::path& path);
// A blob already in memory. Throws BoardError naming `origin`.
BoardDescription parse_board(std::span<const std::uint8_t> blob, std::string origin);
// The tree as devicetree source, for --dump-board.
std::string board_source(const BoardDescription& board);
// One line per block: address, name, what boardsim does with it, its
// interrupt lines and clock gate; for --list-blocks.
std::string block_list(const BoardDescription& board);
// "modelled", "stubbed", "not modelled", "absent".
std::string_view support_name(BlockSupport support);

}  // namespace sim
