// Images with one mistake each, made from the built image (a patched
// instruction) or, where the image has no such code, from a few hand-assembled
// instructions: the board catches every mistake with a message that names the
// register and the rule, noted under the default policy and a bus fault under
// the strict one. The shipped image itself runs clean under both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../sim/tiny_image.hpp"
#include "machine/machine.hpp"
#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kThumbNop = 0xBF00;

MachineConfig with_policy(GuestPolicy misuse)
{
    MachineConfig config{.fast_delay = true, .skip_polls = true};
    config.misuse = misuse;
    return config;
}

// One instruction (or a few) of a function of the built image, replaced.
struct Patch {
    std::string_view function;
    std::vector<std::uint16_t> from;  // halfwords found exactly once in the function
    std::vector<std::uint16_t> to;
};

const Patch kNoReadyPoll{"PeripheralPowerUp", {0xD0FA}, {kThumbNop}};             // beq back to the poll
const Patch kNoWriteCompleteWait{"_HibernateWriteComplete", {0xDAFC}, {kThumbNop}};  // bge back to the poll
const Patch kTxPinFunction0{"ConfigureUART", {0xF240, 0x4001}, {0xF240, 0x4000}};     // movw r0, #0x401 -> #0x400
const Patch kNoRangeBit{"SysCtlClockFreqSet", {0xF042, 0x0210}, {0xF042, 0x0200}};   // orr.w r2, r2, #16 -> #0

void apply(Machine& machine, const Patch& patch)
{
    const auto& symbols = machine.firmware().symbols();
    const auto symbol = std::ranges::find(symbols, patch.function, &Symbol::demangled);
    if (symbol == symbols.end()) throw std::invalid_argument("no function " + std::string(patch.function));
    std::vector<std::uint32_t> hits;
    const std::uint32_t length = 2 * static_cast<std::uint32_t>(patch.from.size());
    for (std::uint32_t at = symbol->address; at + length <= symbol->address + symbol->size; at += 2) {
        const auto bytes = machine.read_memory(at, length);
        bool same = true;
        for (std::size_t i = 0; i < patch.from.size(); ++i) same &= (bytes[2 * i] | bytes[2 * i + 1] << 8) == patch.from[i];
        if (same) hits.push_back(at);
    }
    if (hits.size() != 1) throw std::logic_error("the instruction to patch is not there once in " + std::string(symbol->demangled));
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t halfword : patch.to) {
        bytes.push_back(static_cast<std::uint8_t>(halfword));
        bytes.push_back(static_cast<std::uint8_t>(halfword >> 8));
    }
    machine.write_memory(hits[0], bytes);
}

// The built image on a new board, patched.
std::unique_ptr<Machine> patched_image(MachineConfig config, const Patch& patch)
{
    auto machine = std::make_unique<Machine>(Machine::load_firmware(Harness::default_image()), config);
    apply(*machine, patch);
    return machine;
}

// A driver that sets UART0's divisor and sends a byte, without the line
// control write that takes the divisor up; the clocks and the pin are set up
// from outside:
//   ldr r1, =0x4000C000; movs r0, #65; str r0, [r1, #0x24]; movs r0, #7;
//   str r0, [r1, #0x28]; ldr r0, =0x301; str r0, [r1, #0x30]; movs r0, #0x55;
//   str r0, [r1]; b .
const std::vector<std::uint16_t> kDivisorWithoutLineControl = {
    0x4904, 0x2041, 0x6248, 0x2007, 0x6288, 0x4803, 0x6308, 0x2055, 0x6008, kBranchToSelf,
    0xC000, 0x4000, 0x0301, 0x0000};

std::unique_ptr<Machine> divisor_without_line_control(MachineConfig config)
{
    config.system_control.ready_cycles = 0;
    auto machine = TinyImage(kDivisorWithoutLineControl).machine(config);
    for (const auto& [address, value] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
             {0x400FE608, 0x1},  // GPIO port A clocked
             {0x400FE618, 0x1},  // UART0 clocked
             {0x4000451C, 0x2},  // PA1 digital,
             {0x40004420, 0x2},  // handed to its alternate function
             {0x4000452C, 0x10}}) {  // and muxed to UART0
        if (!machine->bus_write(address, value)) throw std::logic_error(machine->board().bus().last_error());
    }
    return machine;
}

struct BrokenImage {
    const char* mistake;
    std::function<std::unique_ptr<Machine>(MachineConfig)> make;
    std::string message;      // names the register and the rule
    bool always_faults;       // a bus fault whatever the policy
};

const BrokenImage kBrokenImages[] = {
    {"no ready poll after switching a block on",
     [](MachineConfig c) { return patched_image(c, kNoReadyPoll); },
     "GPION is not ready yet: its clock runs, but bit 12 of SYSCTL_PERIPH_READY_GPIO still reads 0", true},
    {"a hibernation write before write-complete",
     [](MachineConfig c) { return patched_image(c, kNoWriteCompleteWait); },
     "HIB: write to HIB_CONTROL while write-complete (HIB_CONTROL bit 31) is low", false},
    {"the UART pin not muxed (PA1 function 0)",
     [](MachineConfig c) { return patched_image(c, kTxPinFunction0); },
     "UART0: UART0's transmit line idles: GPIO_PORT_CONTROL selects function 0 for PA1, not 1; bytes written to "
     "UART_DATA do not leave",
     false},
    {"a divisor without the line-control write", divisor_without_line_control,
     "UART0: byte written before a UART_LINE_CTRL write took up the new divisor in UART_INT_BAUD_DIV and "
     "UART_FRAC_BAUD_DIV: the line still runs at the old one",
     false},
    {"the main oscillator's range bit left clear",
     [](MachineConfig c) { return patched_image(c, kNoRangeBit); },
     "SYSCTL: SYSCTL_MAIN_OSC_CTRL: a 25 MHz crystal needs the high-frequency range (bit 4 set); with it clear the "
     "main oscillator does not start",
     false},
};

std::string notes_of(const StopInfo& stop)
{
    std::string text;
    for (const GuestNote& note : stop.guest_notes) text += note.block + ": " + note.message + "\n";
    return text;
}

TEST(BrokenImages, EachMistakeIsNotedByDefaultAndAFaultUnderTheStrictPolicy)
{
    for (const BrokenImage& image : kBrokenImages) {
        for (const GuestPolicy policy : {GuestPolicy::Note, GuestPolicy::Fault}) {
            const bool strict = policy == GuestPolicy::Fault;
            SCOPED_TRACE(std::string(image.mistake) + (strict ? ", strict" : ", default"));
            auto machine = image.make(with_policy(policy));
            Machine::RunLimits limits;
            limits.max_time = 2s;
            const StopInfo stop = machine->run(limits);
            if (strict || image.always_faults) {
                ASSERT_EQ(stop.reason, StopReason::StuckInHandler) << stop.report();
                ASSERT_TRUE(stop.fault.has_value());
                EXPECT_EQ(stop.fault->kind, "bus fault");
                EXPECT_NE(stop.fault->detail.find(image.message), std::string::npos) << stop.fault->detail;
            } else {
                EXPECT_FALSE(stop.fault.has_value()) << stop.report();
                EXPECT_NE(notes_of(stop).find(image.message), std::string::npos) << stop.report();
            }
        }
    }
}

// What each noted mistake leaves behind when the run goes on.
TEST(BrokenImages, ANotedMistakeHasTheEffectTheSiliconWouldShow)
{
    const auto run = [](Machine& machine, SimTime limit) {
        Machine::RunLimits limits;
        limits.max_time = limit;
        return machine.run(limits);
    };
    {
        SCOPED_TRACE("the UART pin not muxed: nothing leaves on the pin");
        auto machine = patched_image(with_policy(GuestPolicy::Note), kTxPinFunction0);
        run(*machine, 1500ms);
        EXPECT_TRUE(machine->uart(0).transmitted().empty());
        EXPECT_EQ(machine->uart(0).frames_off_pin(), 18u + 20u) << "the banner and the first time line went nowhere";
    }
    {
        SCOPED_TRACE("the range bit left clear: no crystal, the image runs from the internal oscillator");
        auto machine = patched_image(with_policy(GuestPolicy::Note), kNoRangeBit);
        run(*machine, 2s);
        EXPECT_EQ(machine->system_control().system_clock_hz(), 16'000'000u);
        std::string console;
        for (const Uart::TxByte& byte : machine->uart(0).transmitted()) console.push_back(static_cast<char>(byte.value));
        EXPECT_TRUE(console.starts_with("Quindle routine!\r\n")) << console;
    }
}

// The configuration call returns 0 only after its whole budget of polls of
// the power-up flag.
TEST(BrokenImages, ClockSetUpWithoutTheRangeBitGivesZeroAfterItsFullPollBudget)
{
    Harness h(MachineConfig{.fast_delay = true, .skip_polls = true});
    Machine& m = h.machine();
    apply(m, kNoRangeBit);

    ASSERT_EQ(h.run_until("main").reason, StopReason::ReachedAddress);
    m.set_trace_filter([](std::uint32_t address) { return address == 0x400FE050; });  // SYSCTL_RAW_INT_STATUS
    h.trace(true);
    const auto result = h.call("SysCtlClockFreqSet", {0xF1000680, 120'000'000});
    EXPECT_EQ(result.stop.reason, StopReason::Returned) << result.stop.report();
    EXPECT_EQ(result.r0, 0u);
    EXPECT_EQ(h.traced().size(), 524'288u);
    EXPECT_TRUE(std::ranges::none_of(h.traced(), [](const RegisterAccess& a) { return a.value != 0; }));
}

// A window shorter than the instructions between the enable and the first
// access hides the missing poll; the default one does not.
TEST(BrokenImages, AMissingReadyPollFaultsOnceTheWindowIsLongerThanTheInstructionsInBetween)
{
    for (const std::uint32_t cycles : {4u, 60u}) {
        SCOPED_TRACE(cycles);
        MachineConfig config = with_policy(GuestPolicy::Note);
        config.system_control.ready_cycles = cycles;
        auto machine = patched_image(config, kNoReadyPoll);
        Machine::RunLimits limits;
        limits.max_time = 2s;
        const StopInfo stop = machine->run(limits);
        EXPECT_EQ(stop.fault.has_value(), cycles == 60u) << stop.report();
    }
}

// ---- The shipped image --------------------------------------------------------

TEST(ShippedImage, RunsASimulatedMinuteWithoutAGuestNoteUnderEitherPolicy)
{
    std::vector<std::vector<Uart::TxByte>> consoles;
    for (const GuestPolicy policy : {GuestPolicy::Note, GuestPolicy::Fault}) {
        SCOPED_TRACE(policy == GuestPolicy::Fault ? "strict" : "default");
        Harness h(with_policy(policy));
        const StopInfo stop = h.run_for(60s);
        EXPECT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
        EXPECT_TRUE(stop.guest_notes.empty()) << stop.report();
        consoles.push_back(h.machine().uart(0).transmitted());
    }
    ASSERT_EQ(consoles[0].size(), 18u + 59u * 20u) << "the banner and a line a second";
    ASSERT_EQ(consoles[0].size(), consoles[1].size());
    for (std::size_t i = 0; i < consoles[0].size(); ++i) {
        EXPECT_EQ(consoles[0][i].value, consoles[1][i].value);
        EXPECT_EQ(consoles[0][i].start, consoles[1][i].start);
    }
}

// Registers the firmware never touches answer too, on the running board.
TEST(ShippedImage, TheBlocksAnswerForEveryRegisterTheyHave)
{
    Harness h(with_policy(GuestPolicy::Fault));
    h.run_for(2s);
    Machine& m = h.machine();
    for (const std::uint32_t address : {0x40064410u, 0x40064520u, 0x40064524u,  // GPION mask, lock, commit
                                        0x40004410u,                             // GPIOA mask
                                        0x4000C038u, 0x4000C004u,                // UART0 mask, receive status
                                        0x400FC000u}) {                          // HIB RTC counter
        SCOPED_TRACE(m.register_name(address));
        EXPECT_TRUE(m.bus_read(address).has_value()) << m.board().bus().last_error();
    }
    EXPECT_EQ(*m.bus_read(0x40064524), 0xFFu) << "every pin of port N committed";
    EXPECT_EQ(*m.bus_read(0x400FC000), 1'543'066'681u) << "2018-11-24 13:38:01 in seconds since 1970";
    EXPECT_EQ(m.read32(0x22000000 + 0x04 * 32 + 2 * 4), (m.read32(0x20000004) >> 2) & 1)
        << "the SRAM bit-band alias";
    EXPECT_TRUE(m.guest_log().notes().empty());
}

}  // namespace
}  // namespace sim
