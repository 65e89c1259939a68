// The SSI model alone: frame timing from the prescaler and the serial clock
// rate with busy held for it, the FIFOs, overrun and the interrupts, loopback,
// the frame signal by phase and frame-hold bit, the word layouts on the lines
// (Freescale, Microwire, bi and quad), a chip selected from outside, slave
// frames, and misuse of the frame format.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "peripherals/ssi.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCtrl0 = 0x000, kCtrl1 = 0x004, kData = 0x008, kStatus = 0x00C, kPrescale = 0x010;
constexpr std::uint32_t kMask = 0x014, kRaw = 0x018, kClear = 0x020, kDmaCtrl = 0x024;
constexpr std::uint32_t kTfe = 1, kTnf = 2, kRne = 4, kRff = 8, kBsy = 16;
constexpr std::uint32_t kRor = 1, kRt = 2, kRx = 4, kTx = 8, kEot = 64;
constexpr std::uint32_t kLoopback = 1, kEnable = 2;
constexpr std::uint32_t k8Bits = 0x7, kSph = 0x80, kSpo = 0x40, kMicrowire = 0x20;

// 16 MHz, CPSDVSR 2, SCR 0: an 8 MHz clock, an 8-bit word a microsecond.
constexpr SimTime kBit{125'000};

// A chip that keeps what it saw: its selects and, per clock, IO0-IO3 as the
// controller drove them; it drives `reply`'s bits on `lines`, highest first.
class Recorder final : public SpiTarget {
public:
    std::string_view name() const override { return "recorder"; }
    void select(bool asserted, SimTime at) override { selects.push_back({asserted, at}); }
    SpiLines clock(SpiLines controller, SimTime at) override
    {
        seen.push_back(static_cast<std::uint8_t>(controller.level & controller.driven));
        times.push_back(at);
        const unsigned width = lines == 0x2 ? 1 : lines == 0x3 ? 2 : 4;
        bit -= static_cast<int>(width);
        if (bit < 0) bit += 16;
        const auto value = static_cast<std::uint8_t>((reply >> bit) & ((1u << width) - 1));
        return {static_cast<std::uint8_t>(lines == 0x2 ? value << 1 : value), lines};
    }
    void power_on() override {}
    void save(StateWriter&) const override {}
    void restore(StateReader&) override {}

    std::vector<std::pair<bool, SimTime>> selects;
    std::vector<std::uint8_t> seen;
    std::vector<SimTime> times;
    std::uint16_t reply = 0;
    std::uint8_t lines = 0x2;  // IO1 alone, IO0-IO1 or IO0-IO3
    int bit = 16;
};

class SsiTest : public ::testing::Test {
protected:
    Ssi ssi{0, 16'000'000};

    void configure(std::uint32_t ctrl0 = k8Bits, std::uint32_t ctrl1 = kEnable, std::uint32_t prescale = 2)
    {
        ssi.write(kPrescale, prescale, 0ns);
        ssi.write(kCtrl0, ctrl0, 0ns);
        ssi.write(kCtrl1, ctrl1, 0ns);
    }
    std::uint32_t read(std::uint32_t offset, SimTime at) { return ssi.read(offset, at).value(); }
};

TEST_F(SsiTest, LoopbackWordsTakeTheFrameTimeWithBusyHeldAndFillTheReceiveFifo)
{
    configure(k8Bits | (4u << 8), kEnable | kLoopback);  // SCR 4: 1.6 MHz, 5 us a word
    EXPECT_EQ(read(kRaw, 0ns), kTx) << "the transmit FIFO is empty at reset";
    for (std::uint32_t word : {0x11u, 0x22u, 0x1F3u}) ssi.write(kData, word, 0ns);
    const SimTime word = 5us;
    EXPECT_EQ(ssi.frame_time(), word);
    EXPECT_EQ(read(kStatus, word - SimTime{1}), kTnf | kBsy);
    EXPECT_EQ(read(kStatus, word), kTnf | kRne | kBsy);
    EXPECT_EQ(read(kStatus, 3 * word - SimTime{1}) & kBsy, kBsy);
    EXPECT_EQ(read(kStatus, 3 * word), kTfe | kTnf | kRne);
    EXPECT_EQ(read(kData, 3 * word), 0x11u);
    EXPECT_EQ(read(kData, 3 * word), 0x22u);
    EXPECT_EQ(read(kData, 3 * word), 0xF3u) << "the word's 8 bits";
    EXPECT_EQ(read(kData, 3 * word), 0u) << "empty";
    EXPECT_EQ(read(kRaw, 3 * word), kTx | kEot);
}

// Nine words fit: one in the shifter, eight in the FIFO. The receive FIFO
// fills a word a frame; the ninth finds it full.
TEST_F(SsiTest, FifosOverrunAndInterruptsFollowTheirLevels)
{
    configure(k8Bits, kEnable | kLoopback);
    ssi.write(kMask, kRor | kRt | kRx, 0ns);
    for (std::uint32_t i = 0; i < 10; ++i) ssi.write(kData, i, 0ns);
    EXPECT_EQ(ssi.lost_words(), 1u);
    const SimTime w = 8 * kBit;
    EXPECT_EQ(read(kRaw, 3 * w), 0u) << "3 received, 5 waiting to be sent";
    EXPECT_FALSE(ssi.interrupt_asserted(0));
    EXPECT_EQ(read(kRaw, 4 * w), kTx | kRx);
    EXPECT_TRUE(ssi.interrupt_asserted(0));
    // The time-out: 32 clocks after the FIFO went from empty to not empty.
    EXPECT_EQ(read(kRaw, w + 32 * kBit - SimTime{1}) & kRt, 0u);
    EXPECT_EQ(read(kRaw, w + 32 * kBit) & kRt, kRt);
    EXPECT_EQ(read(kStatus, 8 * w), kTfe | kTnf | kRne | kRff | kBsy) << "the ninth word in the shifter";
    EXPECT_EQ(read(kRaw, 9 * w - SimTime{1}) & kRor, 0u);
    EXPECT_EQ(read(kRaw, 9 * w) & kRor, kRor);
    EXPECT_EQ(ssi.overrun_words(), 1u);
    ssi.write(kClear, kRor | kRt, 9 * w);
    EXPECT_EQ(read(kRaw, 9 * w) & (kRor | kRt), 0u);
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(read(kData, 9 * w), i);
    EXPECT_EQ(read(kRaw, 9 * w), kTx | kEot);
}

// SSInFss between words sent back to back: high after each with SPH = 0,
// low until the FIFO runs dry with SPH = 1, and with the frame-hold bit low
// until the word written with EOM has left, the FIFO's running dry between.
TEST_F(SsiTest, TheFrameSignalFollowsThePhaseAndTheFrameHoldBit)
{
    struct Case {
        const char* name;
        std::uint32_t ctrl0, ctrl1;
        std::vector<std::pair<bool, SimTime>> selects;
    };
    const SimTime w = 8 * kBit;
    const Case cases[] = {
        {"SPH 0", k8Bits, kEnable, {{true, 0ns}, {false, w}, {true, w}, {false, 2 * w}, {true, 2 * w}, {false, 3 * w},
                                    {true, 1ms}, {false, 1ms + w}}},
        {"SPH 1", k8Bits | kSph, kEnable, {{true, 0ns}, {false, 3 * w}, {true, 1ms}, {false, 1ms + w}}},
        {"frame hold", k8Bits, kEnable | 0x400, {{true, 0ns}, {false, 1ms + w}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ssi fresh{0, 16'000'000};
        Recorder chip;
        fresh.attach(chip, true);
        fresh.write(kPrescale, 2, 0ns);
        fresh.write(kCtrl0, c.ctrl0, 0ns);
        fresh.write(kCtrl1, c.ctrl1, 0ns);
        for (std::uint32_t word : {1u, 2u, 3u}) fresh.write(kData, word, 0ns);
        fresh.advance(1ms);
        fresh.write(kCtrl1, c.ctrl1 | 0x800, 1ms);  // EOM: the next word ends the frame
        fresh.write(kData, 4, 1ms);
        fresh.advance(2ms);
        EXPECT_EQ(chip.selects, c.selects);
        EXPECT_EQ(fresh.read(kCtrl1, 2ms).value() & 0x800, 0u) << "EOM went with the word";
    }
}

// What the controller drives, clock by clock, and what it takes in.
TEST_F(SsiTest, WordsGoOutMostSignificantBitFirstOnTheirLines)
{
    struct Case {
        const char* name;
        std::uint32_t ctrl0, ctrl1;
        std::uint16_t sent;
        std::uint8_t reply_lines;
        std::vector<std::uint8_t> driven;  // IO0-IO3 per clock
        std::uint32_t received;            // nothing received: ~0
    };
    const Case cases[] = {
        {"Freescale 8", k8Bits, kEnable, 0xA5, 0x2, {1, 0, 1, 0, 0, 1, 0, 1}, 0xC3},
        {"Freescale 4", 0x3, kEnable, 0x9, 0x2, {1, 0, 0, 1}, 0xC},
        {"Microwire", kMicrowire | 0x3, kEnable, 0x81, 0x2, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0x8},
        {"bi transmit", k8Bits, kEnable | 0x40, 0xB4, 0x2, {2, 3, 1, 0}, ~0u},
        {"bi receive", k8Bits, kEnable | 0x140, 0x00, 0x3, {0, 0, 0, 0}, 0xC3},
        {"quad transmit", k8Bits, kEnable | 0x80, 0x5E, 0x2, {5, 14}, ~0u},
        {"quad receive", k8Bits, kEnable | 0x180, 0x00, 0xF, {0, 0}, 0xC3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ssi fresh{0, 16'000'000};
        Recorder chip;
        chip.reply = 0xC3C3;
        chip.lines = c.reply_lines;
        fresh.attach(chip, true);
        fresh.write(kPrescale, 2, 0ns);
        fresh.write(kCtrl0, c.ctrl0, 0ns);
        fresh.write(kCtrl1, c.ctrl1, 0ns);
        fresh.write(kData, c.sent, 0ns);
        fresh.advance(1ms);
        EXPECT_EQ(chip.seen, c.driven);
        ASSERT_EQ(chip.times.size(), c.driven.size());
        EXPECT_EQ(chip.times.back(), kBit * static_cast<std::int64_t>(c.driven.size() - 1));
        const bool received = (fresh.read(kStatus, 1ms).value() & kRne) != 0;
        EXPECT_EQ(received, c.received != ~0u);
        if (received) {
            EXPECT_EQ(fresh.read(kData, 1ms), c.received);
        }
        EXPECT_TRUE(fresh.log().notes().empty()) << fresh.log().notes().front().message;
    }
}

TEST_F(SsiTest, AChipSelectedFromOutsideSeesOnlyTheWordsWhileItIsSelected)
{
    Recorder chip;
    const std::size_t target = ssi.attach(chip, false);
    configure();
    ssi.write(kData, 0xFF, 0ns);
    ssi.select_target(target, true, 2us);
    ssi.write(kData, 0x01, 2us);
    ssi.select_target(target, false, 3us);
    ssi.advance(1ms);
    EXPECT_EQ(chip.selects, (std::vector<std::pair<bool, SimTime>>{{true, 2us}, {false, 3us}}));
    EXPECT_EQ(chip.seen, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(read(kData, 1ms), 0u) << "nothing drove IO1 for the first word";
}

TEST_F(SsiTest, ASlaveShiftsOnlyWhenTheControllerOutsideClocksIt)
{
    configure(k8Bits, kEnable | 0x4);
    ssi.write(kData, 0x3C, 0ns);
    ssi.advance(1ms);
    EXPECT_EQ(read(kStatus, 1ms) & (kTfe | kRne), 0u) << "the word waits for a clock";
    EXPECT_EQ(ssi.slave_frame(0x1A5, 1ms), 0x3Cu);
    EXPECT_EQ(ssi.slave_frame(0x07, 1ms), 0u) << "an empty FIFO sends 0";
    EXPECT_EQ(read(kData, 1ms), 0xA5u);
    EXPECT_EQ(read(kData, 1ms), 0x07u);
}

TEST_F(SsiTest, MisuseOfTheFrameFormatIsNamed)
{
    struct Case {
        const char* name;
        std::uint32_t ctrl0, ctrl1, prescale;
        const char* says;
    };
    const Case cases[] = {
        {"reserved size", 0x2, kEnable, 2, "data size 2 is reserved"},
        {"reserved format", 0x37, kEnable, 2, "frame format 3 is reserved"},
        {"quad on 16 bits", 0xF, kEnable | 0x80, 2, "take 8-bit Freescale frames with SPO = SPH = 0"},
        {"bi in mode 3", k8Bits | kSpo | kSph, kEnable | 0x40, 2, "take 8-bit Freescale frames"},
        {"no bit rate", k8Bits, kEnable, 0, "SSI_CLOCK_PRESCALE is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ssi fresh{1, 16'000'000};
        fresh.write(kPrescale, c.prescale, 0ns);
        fresh.write(kCtrl0, c.ctrl0, 0ns);
        fresh.write(kCtrl1, c.ctrl1, 0ns);
        fresh.write(kData, 0, 0ns);
        ASSERT_FALSE(fresh.log().notes().empty());
        EXPECT_NE(fresh.log().notes().back().message.find(c.says), std::string::npos) << fresh.log().notes().back().message;
    }
    configure();
    ssi.write(kCtrl0, 0xF, 0ns);
    ASSERT_FALSE(ssi.log().notes().empty());
    EXPECT_NE(ssi.log().notes().back().message.find("changed while the SSI is enabled"), std::string::npos);
    ssi.write(kPrescale, 5, 0ns);
    EXPECT_EQ(read(kPrescale, 0ns), 4u) << "bit 0 reads 0";
    EXPECT_NE(ssi.log().notes().back().message.find("odd"), std::string::npos);
}

TEST_F(SsiTest, DmaRequestsFollowTheFifosWhereEnabled)
{
    configure(k8Bits, kEnable | kLoopback);
    EXPECT_FALSE(ssi.dma_request(true));
    ssi.write(kDmaCtrl, 0x3, 0ns);
    EXPECT_TRUE(ssi.dma_request(true));
    EXPECT_FALSE(ssi.dma_request(false));
    ssi.write(kData, 1, 0ns);
    ssi.advance(1ms);
    EXPECT_TRUE(ssi.dma_request(false));
}

}  // namespace
}  // namespace sim
