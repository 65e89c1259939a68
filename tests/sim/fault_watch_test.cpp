// What the faults on demand keep while they watch a run: nothing that grows
// with its length. Each execute hook set has the engine translate the code
// there again, into a buffer it empties only when nearly full (a gigabyte):
// a watch that set one on every call of the function it follows grew the
// process by a gigabyte over a month of simulated calendar reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

// The id the next execute hook set will get: ids are handed out in order.
Machine::HookId next_hook(Machine& machine)
{
    const Machine::HookId probe = machine.on_execute(0, [](Machine&) {});
    machine.remove_execute_hook(probe);
    return probe + 1;
}

TEST(FaultWatch, ARunOfAnyLengthSetsNoHooksOnceEachFaultIsUnderWay)
{
    for (const char* fault : {"mosc-never-ready@SysCtlClockFreqSet", "pll-never-locks@SysCtlClockFreqSet", "never-ready:gpion=1s", "absent:gpion",
                              "uart0-absent", "hib-write-stuck=1s", "time-never-valid=1s", "date-never-valid=1s",
                              "calendar-tear-after=1@HibernateCalendarGet", "calendar-tear-after=3@HibernateCalendarGet"}) {
        SCOPED_TRACE(fault);
        MachineConfig fast;
        fast.fast_delay = fast.skip_polls = true;
        Harness harness(Harness::default_image(), fast, {parse_fault(fault)});
        harness.run_for(3s);  // past the bring-up, past a fault lifted
        Machine::HookId next = next_hook(harness.machine());
        harness.run_for(30s);  // thirty passes of the loop, thirty calendar reads
        EXPECT_EQ(next_hook(harness.machine()) - next, 1u) << "the probe's own";
        next = next_hook(harness.machine());
        harness.machine().reset();
        harness.run_for(30s);
        EXPECT_EQ(next_hook(harness.machine()) - next, 1u) << "a reset forgets the call in flight, not the hooks";
        EXPECT_EQ(harness.faults().notes().size(), 1u);
    }
}

}  // namespace
}  // namespace sim
