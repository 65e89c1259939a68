// Every model saves its state and restores it: each block of a board that has
// run an image (the clock console, and the timer and watchdog images) saved,
// restored into the same block of a board just built, answers every register
// as the saved one does and saves the same bytes again. A state that does not
// fit is refused.
#include "core/model_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> saved(const Peripheral& model)
{
    StateWriter out;
    model.save(out);
    return out.bytes();
}

void restore(Peripheral& model, const std::vector<std::uint8_t>& bytes)
{
    StateReader in(bytes);
    model.restore(in);
    in.finish();
}

TEST(ModelState, EachBlockRoundTripsOnABoardThatRan)
{
    const std::filesystem::path images(INTERRUPT_IMAGES_DIR);
    for (const auto& [image, run] : {std::pair{Harness::default_image(), SimTime{1500ms}},
                                     std::pair{images / "timer_tick.elf", SimTime{50ms}},
                                     std::pair{images / "watchdog_reset.elf", SimTime{150ms}}}) {
        SCOPED_TRACE(image.filename().string());
        Harness ran(image);
        ran.run_for(run);
        Harness fresh(image);
        const auto& from = ran.machine().peripherals();
        const auto& into = fresh.machine().peripherals();
        ASSERT_EQ(from.size(), into.size());
        for (std::size_t i = 0; i < from.size(); ++i) {
            SCOPED_TRACE(std::string(from[i]->name()));
            const std::vector<std::uint8_t> state = saved(*from[i]);
            ASSERT_NO_THROW(restore(*into[i], state));
            EXPECT_EQ(saved(*into[i]), state);
            for (std::uint32_t offset = 0; offset < from[i]->size(); offset += 4) {
                ASSERT_EQ(from[i]->peek(offset), into[i]->peek(offset)) << "offset 0x" << std::hex << offset;
            }
        }
    }
}

TEST(ModelState, AStateThatDoesNotFitIsRefused)
{
    Harness h;
    h.run_for(100ms);
    Peripheral& uart = h.machine().uart(0);
    const std::vector<std::uint8_t> state = saved(uart);

    std::vector<std::uint8_t> cut(state.begin(), state.end() - 1);
    StateReader short_reader(cut);
    EXPECT_THROW(uart.restore(short_reader), StateError);

    std::vector<std::uint8_t> longer = state;
    longer.push_back(0);
    StateReader long_reader(longer);
    uart.restore(long_reader);
    EXPECT_THROW(long_reader.finish(), StateError);

    const std::vector<std::uint8_t> gpio_state = saved(h.machine().gpio('N'));
    StateReader other(gpio_state);
    EXPECT_THROW(uart.restore(other), StateError) << "another block's registers";
}

}  // namespace
}  // namespace sim
