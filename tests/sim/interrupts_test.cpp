// Interrupts on the test images of tests/images/interrupts, run in both ways
// of counting (every instruction executed, and fast mode): SysTick at its
// programmed period at 16 and 120 MHz, asleep in WFI or preempting a busy
// loop; the order of nested, tail-chained and masked handlers; a GPIO edge
// from a pin driven from outside; a core asleep with nothing to wake it.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exceptions.hpp"
#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

std::filesystem::path image(const std::string& name) { return std::filesystem::path(INTERRUPT_IMAGES_DIR) / (name + ".elf"); }

MachineConfig mode(bool fast) { return fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{}; }

struct TickCase {
    const char* image;
    std::uint32_t hz;
    bool sleeps;  // in WFI between ticks, or in a busy loop the ticks preempt
};

void PrintTo(const TickCase& c, std::ostream* out) { *out << c.image << (c.sleeps ? " asleep" : " busy"); }

class SysTickPeriod : public ::testing::TestWithParam<TickCase> {};

// Over a simulated second from the first tick, a thousand more, each 1 ms
// after the last to within the few cycles an entry waits for the instruction
// in progress; both ways of counting take each at the same cycle and
// instruction.
TEST_P(SysTickPeriod, TicksAtTheProgrammedPeriodInEitherWayOfCounting)
{
    const TickCase& c = GetParam();
    std::vector<std::vector<SimTime>> entries_by_mode;
    std::vector<std::uint64_t> instructions_by_mode;
    for (const bool fast : {false, true}) {
        Harness h(image(c.image), mode(fast));
        ASSERT_EQ(h.run_until("main").reason, StopReason::ReachedAddress);
        if (!c.sleeps) h.write32(h.symbol("g_ui32Sleep"), 0);
        auto entries = std::make_shared<std::vector<SimTime>>();
        h.machine().on_execute(h.symbol("SysTickISR"), [entries](Machine& m) { entries->push_back(m.now()); });
        const StopInfo first = h.run_until("SysTickISR");
        ASSERT_EQ(first.reason, StopReason::ReachedAddress) << first.report();
        const StopInfo second = h.run_for(1s + 500us);
        ASSERT_EQ(second.reason, StopReason::TimeLimit) << second.report();
        EXPECT_EQ(h.read32("g_ui32Clock"), c.hz);
        EXPECT_EQ(h.read32("g_ui32Ticks"), 1001u) << "the first tick and a thousand more";
        ASSERT_EQ(entries->size(), 1001u);
        const SimTime jitter = 4 * SimTime(1'000'000'000'000 / c.hz);
        for (std::size_t i = 1; i < entries->size(); ++i) {
            const SimTime period = (*entries)[i] - (*entries)[i - 1];
            ASSERT_LE(period - 1ms, jitter) << "tick " << i;
            ASSERT_GE(period - 1ms, -jitter) << "tick " << i;
        }
        if (c.sleeps) {
            EXPECT_LT(h.machine().instructions() - first.instructions, 30u * 1000) << "asleep between ticks";
        } else {
            EXPECT_GT(h.read32("g_ui32Spins"), 1000u) << "the busy loop ran between ticks";
        }
        entries_by_mode.push_back(*entries);
        instructions_by_mode.push_back(h.machine().instructions());
    }
    EXPECT_EQ(entries_by_mode[0], entries_by_mode[1]);
    EXPECT_EQ(instructions_by_mode[0], instructions_by_mode[1]);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, SysTickPeriod,
                         ::testing::Values(TickCase{"systick_16mhz", 16'000'000, true},
                                           TickCase{"systick_120mhz", 120'000'000, true},
                                           TickCase{"systick_16mhz", 16'000'000, false},
                                           TickCase{"systick_120mhz", 120'000'000, false}),
                         [](const auto& info) {
                             return std::string(info.param.image) + (info.param.sleeps ? "_Asleep" : "_Busy");
                         });

// A tick enabled from outside while the program sits in a skipped loop (the
// clock console's delay loop, the echo image's poll of its receive flags)
// is taken at its cycle all the same: the default handler's branch-to-self
// is reached at the same time and count in either way of counting.
TEST(Interrupts, ATickIsTakenOnTimeFromInsideASkippedDelayOrPollLoop)
{
    const struct {
        const char* image;
        SimTime settle;
    } kCases[] = {{FIRMWARE_ELF_PATH, 1500ms}, {UART_ECHO_ELF_PATH, 5ms}};
    for (const auto& c : kCases) {
        std::vector<StopInfo> stops;
        for (const bool fast : {false, true}) {
            Harness h(c.image, mode(fast));
            h.run_for(c.settle);
            const SimTime enabled = h.machine().now();
            ASSERT_TRUE(h.machine().bus_write(0xE000E014, 15999));  // 1 ms at 16 MHz, or 133 us at 120 MHz
            ASSERT_TRUE(h.machine().bus_write(0xE000E018, 0));
            ASSERT_TRUE(h.machine().bus_write(0xE000E010, 7));
            const StopInfo stop = h.run_for(10ms);
            ASSERT_EQ(stop.reason, StopReason::StuckInHandler) << c.image << "\n" << stop.report();
            EXPECT_EQ(stop.where, "IntDefaultHandler");
            EXPECT_EQ(stop.context, "in the handler of SysTick");
            const double cycle_ps = 1e12 / h.machine().system_control().system_clock_hz();
            EXPECT_LT((stop.time - enabled).count(), 16000 * cycle_ps + 40 * cycle_ps) << c.image;
            EXPECT_GE((stop.time - enabled).count(), 16000 * cycle_ps) << c.image;
            stops.push_back(stop);
        }
        EXPECT_EQ(stops[0].time, stops[1].time) << c.image;
        EXPECT_EQ(stops[0].instructions, stops[1].instructions) << c.image;
    }
}

// Capitals log a handler's entry, small letters its end, digits the main
// program's steps (see preemption.cpp): low is preempted by high, middle
// tail-chains after high and runs before low goes on; PRIMASK and BASEPRI
// hold them back until they are lowered; with no group priority bits
// nothing preempts and each handler runs to its end.
TEST(Interrupts, HandlersRunInPriorityOrderThroughPreemptionTailChainsAndMasks)
{
    for (const bool fast : {false, true}) {
        Harness h(image("preemption"), mode(fast));
        std::vector<ExceptionEvent> events;
        h.machine().set_exception_sink([&](const ExceptionEvent& event) { events.push_back(event); });
        h.run_until("main");
        const std::uint32_t main_sp = h.reg(Reg::SP);
        const StopInfo stop = h.run_for(10ms);
        ASSERT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
        ASSERT_EQ(h.read32("g_uiDone"), 1u);
        const auto log = h.read_bytes(h.symbol("g_acLog"), h.read32("g_uiLogged"));
        EXPECT_EQ(std::string(log.begin(), log.end()), "LHhMml1HhMm23LHhMml45LlHhMm6") << (fast ? "fast" : "every");

        // Low entered from thread mode; high preempts it (entry from a
        // handler); middle follows high without unstacking.
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events[0].kind, ExceptionEvent::Kind::Entry);
        EXPECT_EQ(events[0].exception, 16u + 10);
        EXPECT_EQ(events[1].kind, ExceptionEvent::Kind::Entry);
        EXPECT_EQ(events[1].exception, 16u + 12);
        EXPECT_EQ(events[2].kind, ExceptionEvent::Kind::TailChain);
        EXPECT_EQ(events[2].exception, 16u + 11);
        EXPECT_EQ(events[3].kind, ExceptionEvent::Kind::Return);
        EXPECT_EQ(events[3].exception, 16u + 11);
        EXPECT_TRUE(h.machine().asleep());
        EXPECT_EQ(h.reg(Reg::XPSR) & 0x1FF, 0u) << "back in thread mode";

        Harness inside(image("preemption"), mode(fast));
        const StopInfo in_high = inside.run_until("HighISR");
        EXPECT_EQ(in_high.context, "in the handler of interrupt 12") << in_high.report();
        EXPECT_EQ(h.reg(Reg::SP), main_sp - 8) << "every frame unstacked (main keeps r3 and lr)";
    }
}

// Falling edges only: the handler runs within microseconds of each, reads
// the pin low, and a rising edge passes unseen.
TEST(Interrupts, AFallingEdgeOnADrivenPinRunsTheGpioHandler)
{
    for (const bool fast : {false, true}) {
        Harness h(image("gpio_edge"), mode(fast));
        auto entries = std::make_shared<std::vector<SimTime>>();
        h.machine().on_execute(h.symbol("GpioJISR"), [entries](Machine& m) { entries->push_back(m.now()); });
        h.run_for(1ms);
        ASSERT_TRUE(h.machine().asleep());
        const struct {
            bool level;
            std::uint32_t edges;
        } kSteps[] = {{false, 1}, {true, 1}, {false, 2}, {false, 2}, {true, 2}, {false, 3}};
        for (const auto& step : kSteps) {
            const SimTime driven = h.machine().now();
            h.drive_pin('J', 0, step.level);
            h.run_for(100us);
            EXPECT_EQ(h.read32("g_ui32Edges"), step.edges) << "after driving " << step.level;
            if (entries->size() == step.edges && !step.level) {
                EXPECT_LT(entries->back() - driven, 5us) << "handler entry";
                EXPECT_EQ(h.read32("g_ui32Level"), 0u) << "the pin read low in the handler";
            }
        }
        EXPECT_EQ(entries->size(), 3u);
    }
}

// Asleep with nothing enabled to wake it, the core runs no instruction over
// a simulated hour; the report says where it sleeps.
TEST(Interrupts, ACoreAsleepWithNothingToWakeItRunsNothing)
{
    for (const bool fast : {false, true}) {
        Harness h(image("preemption"), mode(fast));
        h.run_for(10ms);
        ASSERT_TRUE(h.machine().asleep());
        const std::uint64_t before = h.machine().instructions();
        const StopInfo stop = h.run_for(std::chrono::hours(1));
        EXPECT_EQ(stop.reason, StopReason::TimeLimit);
        EXPECT_EQ(h.machine().instructions(), before);
        EXPECT_NE(stop.report().find("asleep until an interrupt"), std::string::npos) << stop.report();

        // Without a limit the run cannot end otherwise: it says so.
        Machine::RunLimits unlimited;
        const StopInfo forever = h.machine().run(unlimited);
        EXPECT_EQ(forever.reason, StopReason::Halted);
        EXPECT_NE(forever.message.find("nothing enabled that can wake"), std::string::npos) << forever.report();
    }
}

}  // namespace
}  // namespace sim
