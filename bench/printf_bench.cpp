#include "printf_bench.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/harness.hpp"

namespace {

constexpr std::string_view kTimeLine = "\r%02d:%02d:%02d %04d-%02d-%02d";
// 13:38:00 2018-11-24, the calendar's start.
const std::vector<std::uint32_t> kTimeLineArgs = {13, 38, 0, 2018, 11, 24};
// The pieces the formatter hands to UARTwrite for that line.
const std::vector<std::string_view> kTimeLineWrites = {"\r", "13", ":", "38", ":", "00",
                                                        " ", "2018", "-", "11", "-", "24"};

constexpr std::uint32_t kRomApiTable = 0x01000010;
constexpr std::uint32_t kRomGroupUart = 1;
constexpr std::uint32_t kRomUartCharPut = 0;
constexpr std::uint32_t kRomUartConfigSetExpClk = 5;
constexpr std::uint32_t kUart0Base = 0x4000C000;
constexpr std::uint32_t kUartFlags = 0x018;
constexpr std::uint32_t kUartFlagTxFull = 0x020;
constexpr std::uint32_t kSystemClockHz = 120'000'000;
// The fastest line the UART runs at without its high-speed mode (divisor 1).
constexpr std::uint32_t kFastBaud = kSystemClockHz / 16;
constexpr std::uint32_t kLine8N1 = 0x60;
// Delay-loop iterations (3 clocks each) that outlast a full FIFO on the fast line.
constexpr std::uint32_t kDrainIterations = 2'000;

std::uint32_t rom_entry(sim::Harness& h, std::uint32_t group, std::uint32_t entry)
{
    return h.read32(h.read32(kRomApiTable + 4 * group) + 4 * entry);
}

void expect_returned(const sim::CallResult& result, std::string_view what)
{
    if (result.stop.reason != sim::StopReason::Returned) {
        throw std::runtime_error(std::string(what) + " did not return:\n" + result.stop.report());
    }
}

// The image up to the point where the console is set up and the banner is out.
void bring_up_console(sim::Harness& h)
{
    const sim::StopInfo stop = h.run_until("ConfigureRTC");
    if (stop.reason != sim::StopReason::ReachedAddress) {
        throw std::runtime_error("the image did not reach ConfigureRTC:\n" + stop.report());
    }
}

// Makes UART0's line fast: one byte per 160 system clocks, faster than the
// formatter fills the FIFO.
void speed_up_console(sim::Harness& h)
{
    expect_returned(sim::call_function(h.machine(), rom_entry(h, kRomGroupUart, kRomUartConfigSetExpClk),
                                     {kUart0Base, kSystemClockHz, kFastBaud, kLine8N1}),
                    "the ROM's UART configuration");
}

// Lets the line go quiet: the firmware's delay loop passes the time.
void drain(sim::Harness& h)
{
    expect_returned(h.call("SysCtlDelay", {kDrainIterations}), "SysCtlDelay");
}

// Instructions of one call of the image, which must find room in the FIFO at
// every character put so that no waiting is counted.
std::uint64_t instructions_with_room(sim::Harness& h, std::string_view function,
                                     const std::vector<std::uint32_t>& args)
{
    drain(h);
    bool fifo_was_full = false;
    h.machine().on_execute(rom_entry(h, kRomGroupUart, kRomUartCharPut), [&](sim::Machine& m) {
        if (m.bus_read(kUart0Base + kUartFlags).value_or(0) & kUartFlagTxFull) fifo_was_full = true;
    });
    const auto result = h.call(function, args);
    h.machine().clear_execute_hooks();
    expect_returned(result, function);
    if (fifo_was_full) throw std::runtime_error("UART0's transmit FIFO filled during " + std::string(function));
    return result.instructions;
}

// The time line is 20 bytes and the FIFO holds 16: at 115200 baud the ROM's
// character put would wait for the line part way through, and the wait would
// be counted too; hence the fast line.
std::uint64_t time_line_instructions(sim::Harness& h)
{
    std::vector<std::uint32_t> args{h.place_string(kTimeLine)};
    args.insert(args.end(), kTimeLineArgs.begin(), kTimeLineArgs.end());
    return instructions_with_room(h, "UARTprintf", args);
}

// The part of those spent in UARTwrite and the ROM's character put: the same
// twelve writes, made directly.
std::uint64_t time_line_write_instructions(sim::Harness& h)
{
    std::uint64_t instructions = 0;
    for (std::string_view piece : kTimeLineWrites) {
        instructions += instructions_with_room(
            h, "UARTwrite", {h.place_string(piece), static_cast<std::uint32_t>(piece.size())});
    }
    return instructions;
}

std::uint32_t symbol_size(const sim::Harness& h, std::string_view name)
{
    const sim::Symbol* symbol = h.image().symbol_at(h.symbol(name));
    if (symbol == nullptr) throw std::runtime_error("the image has no size for " + std::string(name));
    return symbol->size;
}

// The formatter's parts that an optimising build folds into UARTvprintf; one
// that stays a function of its own counts with the formatter all the same.
constexpr std::string_view kFormatterParts[] = {"TextEnd",   "ConversionRead", "NumberBase", "FillPlace",
                                                "NumberPlace", "StringWrite",  "CharPut"};

std::uint32_t formatter_size(const sim::Harness& h)
{
    std::uint32_t size = symbol_size(h, "UARTprintf") + symbol_size(h, "UARTvprintf") + symbol_size(h, "UARTwrite");
    for (std::string_view part : kFormatterParts) {
        if (h.image().find(part)) size += symbol_size(h, part);
    }
    return size;
}

}  // namespace

bench::Figures printf_figures()
{
    sim::Harness h;
    bring_up_console(h);
    speed_up_console(h);
    const auto instructions = static_cast<double>(time_line_instructions(h));
    const auto write_instructions = static_cast<double>(time_line_write_instructions(h));
    const double flash = formatter_size(h);

    return {
        bench::make_figure("UARTprintf of the time line 13:38:00 2018-11-24", instructions, "instructions",
                           bench::targets::kTimeLineInstructions),
        bench::make_figure("  of which in UARTwrite and the ROM's character put", write_instructions, "instructions"),
        bench::make_figure("UARTprintf + UARTvprintf + UARTwrite", flash, "bytes of flash",
                           bench::targets::kOutputFunctionBytes),
    };
}
