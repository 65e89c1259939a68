// The UART model alone: FIFO and flags, byte timing from the divisors and the
// frame format, the receiver (FIFO, overrun, refused input, the receive
// interrupt), and the description of the line settings.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "peripherals/uart.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kData = 0x000;
constexpr std::uint32_t kRxStatus = 0x004;
constexpr std::uint32_t kFlags = 0x018;
constexpr std::uint32_t kIntBaudDiv = 0x024;
constexpr std::uint32_t kFracBaudDiv = 0x028;
constexpr std::uint32_t kLineCtrl = 0x02C;
constexpr std::uint32_t kCtrl = 0x030;
constexpr std::uint32_t kClockConfig = 0xFC8;

constexpr std::uint32_t kBusy = 1u << 3;
constexpr std::uint32_t kRxEmpty = 1u << 4;
constexpr std::uint32_t kTxFull = 1u << 5;
constexpr std::uint32_t kRxFull = 1u << 6;
constexpr std::uint32_t kTxEmpty = 1u << 7;
constexpr std::uint32_t kOverrun = 1u << 3;  // UART_RX_STATUS; bit 11 of UART_DATA

constexpr std::uint32_t kLine8N1Fifo = 0x70;
constexpr std::uint32_t kCtrlOn = 0x301;  // UART, transmitter and receiver enabled
constexpr std::uint32_t kHighSpeed = 0x20;

// 115200 baud from 120 MHz: 120e6 / (16 * 115200) = 65.104 = 65 + 7/64.
constexpr std::uint32_t kIbrd115200 = 65;
constexpr std::uint32_t kFbrd115200 = 7;
// 10 bits * 16 * (65 + 7/64) clocks at 120 MHz.
constexpr SimTime kFrame8N1{86'812'500};

class UartTest : public ::testing::Test {
protected:
    Uart uart{0, 120'000'000};

    void configure(std::uint32_t line_ctrl = kLine8N1Fifo, std::uint32_t ctrl = kCtrlOn,
                   std::uint32_t ibrd = kIbrd115200, std::uint32_t fbrd = kFbrd115200)
    {
        uart.write(kIntBaudDiv, ibrd, 0ns);
        uart.write(kFracBaudDiv, fbrd, 0ns);
        uart.write(kLineCtrl, line_ctrl, 0ns);
        uart.write(kCtrl, ctrl, 0ns);
    }
    void put(std::uint32_t count, SimTime now)
    {
        for (std::uint32_t i = 0; i < count; ++i) uart.write(kData, 'a' + i, now);
    }
    std::uint32_t flags(SimTime now) { return uart.read(kFlags, now).value(); }
};

TEST_F(UartTest, ResetStateIsAnIdleDisabledUart)
{
    EXPECT_EQ(flags(0ns), kTxEmpty | kRxEmpty);
    EXPECT_EQ(uart.read(kCtrl, 0ns), 0x300u);
    EXPECT_EQ(uart.read(kIntBaudDiv, 0ns), 0u);
    EXPECT_EQ(uart.read(kData, 0ns), 0u);
    EXPECT_EQ(uart.read(0x008, 0ns), 0u);  // reserved: reads 0, noted
    EXPECT_TRUE(uart.write(0x00C, 0, 0ns));
    EXPECT_EQ(uart.log().notes().size(), 2u);
    EXPECT_EQ(uart.register_name(kFracBaudDiv), "UART_FRAC_BAUD_DIV");
}

TEST_F(UartTest, EveryRegisterResetsAndKeepsItsImplementedBits)
{
    struct Case {
        std::uint32_t offset;
        const char* name;
        std::uint32_t reset;
        std::uint32_t implemented;  // 0: read-only
    };
    const Case cases[] = {
        {0x004, "UART_RX_STATUS", 0, 0},           {0x020, "UART_IRDA_LOW_POWER", 0, 0xFF},
        {0x034, "UART_INT_FIFO_LEVEL", 0x12, 0x3F}, {0x038, "UART_INT_MASK", 0, 0x1FFF},
        {0x03C, "UART_RAW_INT_STATUS", 0, 0},      {0x040, "UART_MASKED_INT_STATUS", 0, 0},
        {0x048, "UART_DMA_CTRL", 0, 0x7},          {0x0A4, "UART_9BIT_ADDR", 0, 0x80FF},
        {0x0A8, "UART_9BIT_ADDR_MASK", 0xFF, 0xFF}, {0xFC0, "UART_PERIPH_PROPERTIES", 0x3, 0},
        {0xFE0, "UART_PERIPH_ID0", 0x60, 0},       {0xFF0, "UART_PCELL_ID0", 0x0D, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uart.register_name(c.offset), c.name);
        EXPECT_EQ(uart.read(c.offset, 0ns), c.reset);
        uart.write(c.offset, 0xFFFFFFFF, 0ns);
        EXPECT_EQ(uart.read(c.offset, 0ns), c.implemented ? c.implemented : c.reset);
    }
    EXPECT_EQ(uart.register_name(0x044), "UART_INT_CLEAR");
    EXPECT_EQ(uart.read(0x044, 0ns), 0u);
}

TEST_F(UartTest, DivisorRegistersKeepOnlyTheirWidth)
{
    configure(0x1FF, 0x1FFFF, 0x12345, 0xFF);
    EXPECT_EQ(uart.read(kIntBaudDiv, 0ns), 0x2345u);
    EXPECT_EQ(uart.read(kFracBaudDiv, 0ns), 0x3Fu);
    EXPECT_EQ(uart.read(kLineCtrl, 0ns), 0xFFu);
}

TEST_F(UartTest, BytesLeaveBackToBackAtTheFrameTime)
{
    configure();
    const SimTime written = 5us;
    put(3, written);
    uart.advance(1s);

    const auto& sent = uart.transmitted();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].start, written + static_cast<std::int64_t>(i) * kFrame8N1) << i;
        EXPECT_EQ(sent[i].end, sent[i].start + kFrame8N1) << i;
        EXPECT_EQ(sent[i].value, 'a' + i);
    }
}

TEST_F(UartTest, FrameTimeFollowsFormatAndSamplingRate)
{
    struct Case {
        std::uint32_t line_ctrl;
        std::uint32_t ctrl;
        std::int64_t frame_ps;  // bits * samples per bit * 4167/64 clocks at 120 MHz
    };
    for (const Case& c : {Case{0x70, kCtrlOn, 86'812'500},                // 8N1
                          Case{0x70, kCtrlOn | kHighSpeed, 43'406'250},   // 8N1, 8 clocks per bit
                          Case{0x5E, kCtrlOn, 95'493'750},                // 7E2: 1+7+1+2 bits
                          Case{0x10, kCtrlOn, 60'768'750}}) {             // 5N1
        configure(c.line_ctrl, c.ctrl);
        EXPECT_EQ(uart.frame_time(), SimTime{c.frame_ps}) << std::hex << c.line_ctrl;
    }
}

TEST_F(UartTest, ANewDivisorTakesEffectWithTheLineControlWrite)
{
    configure();
    uart.write(kIntBaudDiv, 2 * kIbrd115200, 0ns);
    uart.write(kFracBaudDiv, 2 * kFbrd115200, 0ns);
    EXPECT_EQ(uart.read(kIntBaudDiv, 0ns), 2 * kIbrd115200) << "reads what was written";
    EXPECT_EQ(uart.frame_time(), kFrame8N1) << "the line runs at the divisor in force";
    EXPECT_NE(uart.line_settings().find("a new divisor in UART_INT_BAUD_DIV and UART_FRAC_BAUD_DIV not taken up"),
              std::string::npos)
        << uart.line_settings();

    put(1, 0ns);  // still goes out, at the old rate
    ASSERT_EQ(uart.log().notes().size(), 1u);
    EXPECT_EQ(uart.log().notes()[0].message,
              "byte written before a UART_LINE_CTRL write took up the new divisor in UART_INT_BAUD_DIV and "
              "UART_FRAC_BAUD_DIV: the line still runs at the old one");
    uart.advance(1s);
    ASSERT_EQ(uart.transmitted().size(), 1u);
    EXPECT_EQ(uart.transmitted()[0].end - uart.transmitted()[0].start, kFrame8N1);

    uart.write(kLineCtrl, kLine8N1Fifo, 1s);
    EXPECT_EQ(uart.frame_time(), 2 * kFrame8N1);
    put(1, 1s);
    EXPECT_EQ(uart.log().notes().size(), 1u);
}

TEST_F(UartTest, FramesLeaveOnlyWhileThePinCarriesTheLine)
{
    std::optional<std::string> problem;
    uart.connect_tx_pin({"PA1", [&] { return problem; }});
    configure();

    put(1, 0ns);
    problem = "PA1 is not a digital pin";
    put(1, 1ms);  // written while the pin does not carry the line
    uart.advance(1s);
    ASSERT_EQ(uart.transmitted().size(), 1u);
    EXPECT_EQ(uart.frames_off_pin(), 1u);
    ASSERT_EQ(uart.log().notes().size(), 1u);
    EXPECT_EQ(uart.log().notes()[0].message,
              "UART0's transmit line idles: PA1 is not a digital pin; bytes written to UART_DATA do not leave");
    EXPECT_NE(uart.line_settings().find("transmit line idle: PA1 is not a digital pin"), std::string::npos);

    problem.reset();
    put(2, 2s);
    problem = "GPIO_PORT_CONTROL selects function 0 for PA1, not 1";
    uart.tx_pin_changed(2s + kFrame8N1 / 2);  // the first frame is cut, the second idles
    uart.advance(3s);
    EXPECT_EQ(uart.transmitted().size(), 1u);
    EXPECT_EQ(uart.frames_off_pin(), 3u);
    ASSERT_EQ(uart.log().notes().size(), 2u);
    EXPECT_EQ(uart.log().notes()[1].message,
              "PA1 stopped carrying UART0's transmit line while it was sending: GPIO_PORT_CONTROL selects function "
              "0 for PA1, not 1");

    uart.log().set_policy(sim::GuestEventKind::Misuse, sim::GuestPolicy::Fault);
    EXPECT_FALSE(uart.write(kData, 'x', 4s)) << "under the strict policy the write faults";
}

TEST_F(UartTest, TransmitInterruptRisesAsTheFifoDrainsThroughItsLevel)
{
    constexpr std::uint32_t kRawStatus = 0x03C, kMaskedStatus = 0x040, kIntMask = 0x038, kClear = 0x044;
    constexpr std::uint32_t kTx = 1u << 5;
    constexpr std::uint32_t kEndOfTransmission = 1u << 4;
    configure();
    uart.write(kIntMask, kTx, 0ns);
    put(10, 0ns);  // one on the line, nine waiting: above the level of 8
    EXPECT_EQ(uart.read(kRawStatus, kFrame8N1 - SimTime{1}), 0u);
    EXPECT_EQ(uart.read(kRawStatus, kFrame8N1), kTx);  // the next byte leaves the FIFO: 8 wait
    EXPECT_EQ(uart.read(kMaskedStatus, kFrame8N1), kTx);
    uart.write(kClear, kTx, kFrame8N1);
    EXPECT_EQ(uart.read(kRawStatus, kFrame8N1), 0u);

    uart.write(kCtrl, kCtrlOn | kEndOfTransmission, 1s);  // all ten are out by now
    put(2, 1s);
    EXPECT_EQ(uart.read(kRawStatus, 1s + 2 * kFrame8N1 - SimTime{1}), 0u);
    EXPECT_EQ(uart.read(kRawStatus, 1s + 2 * kFrame8N1), kTx) << "the last stop bit has left";
}

TEST_F(UartTest, FlagsTrackTheFifoAndTheLineLazily)
{
    configure();
    put(1, 0ns);
    EXPECT_EQ(flags(0ns), kBusy | kTxEmpty | kRxEmpty);  // on the line, FIFO empty
    EXPECT_EQ(uart.next_event(0ns), kFrame8N1);
    EXPECT_EQ(flags(kFrame8N1 - SimTime{1}), kBusy | kTxEmpty | kRxEmpty);
    EXPECT_TRUE(uart.transmitted().empty());

    EXPECT_EQ(flags(kFrame8N1), kTxEmpty | kRxEmpty);  // read alone catches up
    EXPECT_EQ(uart.transmitted().size(), 1u);
    EXPECT_EQ(uart.next_event(kFrame8N1), std::nullopt);

    // A byte written to an idle line later starts when it is written.
    put(1, 1ms);
    uart.advance(1s);
    EXPECT_EQ(uart.transmitted().at(1).start, 1ms);
}

TEST_F(UartTest, FullFifoRefusesFurtherBytes)
{
    struct Case {
        std::uint32_t line_ctrl;
        std::uint32_t accepted;  // the byte on the line plus the FIFO or holding register
    };
    for (const Case& c : {Case{kLine8N1Fifo, 1 + 16}, Case{0x60, 1 + 1}}) {
        Uart fresh{1, 120'000'000};
        fresh.write(kIntBaudDiv, kIbrd115200, 0ns);
        fresh.write(kLineCtrl, c.line_ctrl, 0ns);
        fresh.write(kCtrl, kCtrlOn, 0ns);
        for (std::uint32_t i = 0; i < c.accepted + 2; ++i) fresh.write(kData, i, 0ns);

        EXPECT_EQ(fresh.read(kFlags, 0ns), kTxFull | kBusy | kRxEmpty) << c.line_ctrl;
        EXPECT_EQ(fresh.lost_bytes(), 2u);
        const SimTime first_done = *fresh.next_event(0ns);  // a place is free again
        EXPECT_EQ(fresh.read(kFlags, first_done).value() & kTxFull, 0u);
        fresh.advance(1s);
        EXPECT_EQ(fresh.transmitted().size(), c.accepted);
        EXPECT_EQ(fresh.transmitted().back().value, c.accepted - 1);
    }
}

TEST_F(UartTest, DisabledTransmitterHoldsBytesUntilEnabled)
{
    configure(kLine8N1Fifo, 0x300);
    put(2, 0ns);
    uart.advance(1s);
    EXPECT_TRUE(uart.transmitted().empty());
    EXPECT_EQ(flags(1s), kBusy | kRxEmpty);
    EXPECT_EQ(uart.next_event(1s), std::nullopt);

    uart.write(kCtrl, kCtrlOn, 2s);
    uart.advance(3s);
    ASSERT_EQ(uart.transmitted().size(), 2u);
    EXPECT_EQ(uart.transmitted()[0].start, 2s);
    EXPECT_EQ(uart.transmitted()[1].start, 2s + kFrame8N1);
}

TEST_F(UartTest, NoBaudRateMeansNothingLeaves)
{
    configure(kLine8N1Fifo, kCtrlOn, 0, 0);
    put(1, 0ns);
    uart.advance(1s);
    EXPECT_TRUE(uart.transmitted().empty());
    EXPECT_EQ(uart.frame_time(), std::nullopt);
}

TEST_F(UartTest, ShortWordsKeepOnlyTheirDataBits)
{
    configure(0x10);  // 5 data bits
    uart.write(kData, 0xFF, 0ns);
    uart.advance(1s);
    EXPECT_EQ(uart.transmitted().at(0).value, 0x1F);
}

TEST_F(UartTest, LineSettingsDescribeRateFormatAndClock)
{
    struct Case {
        std::uint32_t line_ctrl, ctrl, ibrd, fbrd, clock_config;
        const char* expected;
    };
    for (const Case& c : {
             Case{0x70, kCtrlOn, 65, 7, 0, "115200 baud (115191 actual, -0.01%), 8N1 from 120 MHz"},
             Case{0x70, kCtrlOn | kHighSpeed, 65, 7, 0,
                  "230400 baud (230382 actual, -0.01%), 8N1 from 120 MHz"},
             Case{0x5E, kCtrlOn, 8, 44, 5, "115200 baud (115108 actual, -0.08%), 7E2 from 16 MHz"},
             Case{0x72, kCtrlOn, 1000, 0, 0, "7500 baud, 8O1 from 120 MHz"},
             Case{0x70, 0x300, 65, 7, 0,
                  "115200 baud (115191 actual, -0.01%), 8N1 from 120 MHz, transmitter off"},
             Case{0x70, kCtrlOn, 0, 7, 0, "no baud rate (integer divisor 0), 8N1 from 120 MHz"},
         }) {
        uart.write(kClockConfig, c.clock_config, 0ns);
        configure(c.line_ctrl, c.ctrl, c.ibrd, c.fbrd);
        EXPECT_EQ(uart.line_settings(), c.expected);
    }
    uart.set_system_clock(25'000'123);
    uart.write(kClockConfig, 0, 0ns);
    EXPECT_NE(uart.line_settings().find("from 25.0001 MHz"), std::string::npos);
}

// ---- Receiver ------------------------------------------------------------------

TEST_F(UartTest, ReceivedBytesEnterTheFifoOneFrameTimeApartWithTheirFlags)
{
    configure();
    const SimTime sent = 3us;
    uart.receive("ab", sent);
    EXPECT_EQ(uart.next_event(0ns), sent) << "the first start bit";
    EXPECT_EQ(flags(sent + kFrame8N1 - SimTime{1}), kTxEmpty | kRxEmpty);
    EXPECT_EQ(flags(sent + kFrame8N1), kTxEmpty) << "in with its stop bit";
    EXPECT_EQ(uart.next_event(sent + kFrame8N1), sent + 2 * kFrame8N1) << "the second follows back to back";
    EXPECT_EQ(uart.read(kData, 1s), std::uint32_t{'a'});
    EXPECT_EQ(uart.read(kData, 1s), std::uint32_t{'b'});
    EXPECT_EQ(flags(1s), kTxEmpty | kRxEmpty);
    EXPECT_EQ(uart.next_event(1s), std::nullopt);

    // Sent for a time already past: it arrives from the UART's present on.
    uart.receive("c", 0ns);
    EXPECT_EQ(uart.next_event(1s), 1s);
    EXPECT_EQ(uart.read(kData, 1s + kFrame8N1), std::uint32_t{'c'});
    EXPECT_EQ(uart.received_bytes(), 3u);
    EXPECT_NE(uart.line_settings().find("; received 3 bytes"), std::string::npos) << uart.line_settings();

    configure(0x10);  // 5 data bits: the line carries only those
    uart.receive("\xFF", 2s);
    EXPECT_EQ(uart.read(kData, 3s), 0x1Fu);
}

// The FIFO (or the one-byte holding register with the FIFO off) keeps what
// it holds; the bytes that find it full are lost and the next one to enter
// carries the overrun bit, which UART_RX_STATUS keeps until it is written.
TEST_F(UartTest, BytesArrivingAtAFullFifoAreLostAsAnOverrun)
{
    struct Case {
        std::uint32_t line_ctrl;
        std::size_t depth;
    };
    for (const Case& c : {Case{kLine8N1Fifo, 16}, Case{0x60, 1}}) {
        SCOPED_TRACE(c.depth);
        Uart fresh{1, 120'000'000};
        fresh.write(kIntBaudDiv, kIbrd115200, 0ns);
        fresh.write(kFracBaudDiv, kFbrd115200, 0ns);
        fresh.write(kLineCtrl, c.line_ctrl, 0ns);
        fresh.write(kCtrl, kCtrlOn, 0ns);
        fresh.receive("ABCDEFGHIJKLMNOPQRST", 0ns);

        const SimTime full = static_cast<std::int64_t>(c.depth) * kFrame8N1;
        EXPECT_EQ(fresh.read(kFlags, full).value() & (kRxFull | kRxEmpty), kRxFull);
        EXPECT_EQ(fresh.read(kRxStatus, full), 0u) << "nothing lost yet";
        EXPECT_EQ(fresh.read(kRxStatus, full + kFrame8N1), kOverrun);
        fresh.advance(1s);
        EXPECT_EQ(fresh.received_bytes(), 20u);
        EXPECT_EQ(fresh.overrun_bytes(), 20u - c.depth);
        EXPECT_NE(fresh.read(0x03C, 1s).value() & (1u << 10), 0u) << "the overrun interrupt";

        for (std::size_t i = 0; i < c.depth; ++i) EXPECT_EQ(fresh.read(kData, 1s), 'A' + i) << i;
        EXPECT_EQ(fresh.read(kFlags, 1s).value() & (kRxFull | kRxEmpty), kRxEmpty);
        fresh.receive("z", 1s);
        EXPECT_EQ(fresh.read(kData, 2s), (kOverrun << 8) | 'z');
        EXPECT_EQ(fresh.read(kRxStatus, 2s), kOverrun) << "until cleared";
        fresh.write(kRxStatus, 0, 2s);
        EXPECT_EQ(fresh.read(kRxStatus, 2s), 0u);
        fresh.receive("y", 2s);
        EXPECT_EQ(fresh.read(kData, 3s), std::uint32_t{'y'}) << "no error any more";
    }
}

TEST_F(UartTest, InputIsRefusedWhileTheUartItsReceiverOrItsRateIsOff)
{
    struct Case {
        std::uint32_t ctrl, ibrd;
        const char* reason;
    };
    for (const Case& c : {Case{0x300, kIbrd115200, "the UART is disabled (UART_CTRL bit 0 is 0)"},
                          Case{0x101, kIbrd115200, "its receiver is off (UART_CTRL bit 9 is 0)"},
                          Case{kCtrlOn, 0, "it has no baud rate"}}) {
        SCOPED_TRACE(c.reason);
        Uart fresh{2, 120'000'000};
        std::vector<std::string> notes;
        fresh.input_refused.connect([&notes](const std::string& note) { notes.push_back(note); });
        fresh.write(kIntBaudDiv, c.ibrd, 0ns);
        fresh.write(kLineCtrl, kLine8N1Fifo, 0ns);
        fresh.write(kCtrl, c.ctrl, 0ns);
        fresh.receive("xy", 1ms);
        fresh.advance(1s);
        EXPECT_EQ(fresh.refused_bytes(), 2u);
        EXPECT_EQ(fresh.read(kFlags, 1s).value() & kRxEmpty, kRxEmpty);
        ASSERT_EQ(notes.size(), 1u) << "one note for the run of refused bytes";
        EXPECT_TRUE(notes[0].starts_with("UART2 refuses input at 0.001000000000 s: ")) << notes[0];
        EXPECT_NE(notes[0].find(c.reason), std::string::npos) << notes[0];
        EXPECT_NE(fresh.line_settings().find("; received 0 bytes, 2 refused"), std::string::npos);

        fresh.write(kIntBaudDiv, kIbrd115200, 1s);
        fresh.write(kLineCtrl, kLine8N1Fifo, 1s);
        fresh.write(kCtrl, kCtrlOn, 1s);
        fresh.receive("z", 1s);
        EXPECT_EQ(fresh.read(kData, 2s), std::uint32_t{'z'});
    }
}

TEST_F(UartTest, ReceiveInterruptFollowsTheFifoLevel)
{
    constexpr std::uint32_t kRawStatus = 0x03C, kClear = 0x044, kRx = 1u << 4;
    configure();  // receive level at reset: 8 bytes, half the FIFO
    uart.receive("12345678", 0ns);
    EXPECT_EQ(uart.read(kRawStatus, 8 * kFrame8N1 - SimTime{1}), 0u);
    EXPECT_EQ(uart.read(kRawStatus, 8 * kFrame8N1), kRx);
    uart.read(kData, 1s);
    // (The FIFO still holds data: the receive timeout has risen beside it.)
    EXPECT_EQ(uart.read(kRawStatus, 1s).value() & kRx, 0u) << "read below the level";

    uart.write(0x034, 0x00, 1s);  // receive level 1/8: 2 bytes
    uart.receive("9", 1s);
    EXPECT_EQ(uart.read(kRawStatus, 2s).value() & kRx, kRx);
    uart.write(kClear, kRx, 2s);
    EXPECT_EQ(uart.read(kRawStatus, 2s).value() & kRx, 0u);
}

// 32 bit times (3.2 frames of 8N1) after the last byte entered the FIFO,
// with data still in it, the receive timeout rises; another byte puts it
// off, reading the FIFO empty or clearing it takes it down.
TEST_F(UartTest, ReceiveTimeoutRisesAfterThirtyTwoQuietBitTimes)
{
    constexpr std::uint32_t kRawStatus = 0x03C, kClear = 0x044, kTimeout = 1u << 6;
    const SimTime quiet = kFrame8N1 * 32 / 10;
    configure();
    uart.receive("a", 0ns);
    uart.advance(kFrame8N1);
    EXPECT_EQ(uart.next_event(kFrame8N1), kFrame8N1 + quiet);
    EXPECT_EQ(uart.read(kRawStatus, kFrame8N1 + quiet - SimTime{1}).value() & kTimeout, 0u);
    EXPECT_EQ(uart.read(kRawStatus, kFrame8N1 + quiet).value() & kTimeout, kTimeout);
    uart.write(kClear, kTimeout, 1ms);
    EXPECT_EQ(uart.read(kRawStatus, 1ms).value() & kTimeout, 0u) << "cleared";

    uart.receive("b", 2ms);
    EXPECT_EQ(uart.read(kRawStatus, 2ms + kFrame8N1 + quiet).value() & kTimeout, kTimeout);
    uart.read(kData, 3ms);
    EXPECT_NE(uart.read(kRawStatus, 3ms).value() & kTimeout, 0u) << "a byte left in the FIFO";
    uart.read(kData, 3ms);
    EXPECT_EQ(uart.read(kRawStatus, 3ms).value() & kTimeout, 0u) << "read empty";
    EXPECT_EQ(uart.next_event(3ms), std::nullopt);
}

// Loopback: each frame sent enters the receiver with its stop bit, none
// leaves on the pin, and bytes from outside are refused meanwhile; a frame
// takes the mode in force when it starts.
TEST_F(UartTest, LoopbackFeedsTheTransmitterToTheReceiverAndNothingToThePin)
{
    constexpr std::uint32_t kLoopback = 0x80;
    configure(kLine8N1Fifo, kCtrlOn | kLoopback);
    std::vector<std::string> notes;
    uart.input_refused.connect([&notes](const std::string& note) { notes.push_back(note); });
    put(2, 0ns);
    uart.receive("x", 0ns);
    EXPECT_EQ(flags(kFrame8N1 - SimTime{1}) & kRxEmpty, kRxEmpty);
    EXPECT_EQ(flags(kFrame8N1) & kRxEmpty, 0u) << "in with the stop bit";
    EXPECT_EQ(uart.read(kData, kFrame8N1), std::uint32_t{'a'});
    uart.write(kCtrl, kCtrlOn, kFrame8N1 + SimTime{1});  // loopback off while 'b' is on the line
    uart.advance(1s);
    EXPECT_EQ(uart.read(kData, 1s), std::uint32_t{'b'});
    EXPECT_TRUE(uart.transmitted().empty());
    EXPECT_EQ(uart.sent_bytes(), 0u);
    EXPECT_EQ(uart.refused_bytes(), 1u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("in loopback"), std::string::npos) << notes[0];
    put(1, 1s);
    uart.advance(2s);
    ASSERT_EQ(uart.transmitted().size(), 1u) << "out on the pin again";
}

// Faults of the receive line: each byte with its error bits in UART_DATA,
// UART_RX_STATUS after its read and its interrupt; a break is a 0 that holds
// the line a bit past its frame; a receiver without parity takes a wrong
// parity bit for nothing.
TEST_F(UartTest, LineFaultsArriveWithTheirErrorBitsAndInterrupts)
{
    constexpr std::uint32_t kRawStatus = 0x03C, kClear = 0x044, kErrorInterrupts = 0x780;
    constexpr std::uint32_t kLine8E1Fifo = 0x76;
    const SimTime frame8e1 = kFrame8N1 * 11 / 10;
    struct Case {
        const char* name;
        std::uint32_t line_ctrl;
        Uart::LineFault fault;
        std::uint32_t data, status, raised;
        SimTime enters;  // the faulty byte enters the FIFO; the next byte's frame begins
        SimTime frame;
    };
    const Case cases[] = {
        {"framing", kLine8E1Fifo, Uart::LineFault::Framing, 0x141, 0x1, 0x80, frame8e1, frame8e1},
        {"parity", kLine8E1Fifo, Uart::LineFault::Parity, 0x241, 0x2, 0x100, frame8e1, frame8e1},
        {"break", kLine8E1Fifo, Uart::LineFault::Break, 0x400, 0x4, 0x200, frame8e1 + frame8e1 / 11, frame8e1},
        {"parity unchecked", kLine8N1Fifo, Uart::LineFault::Parity, 0x41, 0x0, 0x0, kFrame8N1, kFrame8N1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Uart fresh{0, 120'000'000};
        fresh.write(kIntBaudDiv, kIbrd115200, 0ns);
        fresh.write(kFracBaudDiv, kFbrd115200, 0ns);
        fresh.write(kLineCtrl, c.line_ctrl, 0ns);
        fresh.write(kCtrl, kCtrlOn, 0ns);
        fresh.write(0x038, kErrorInterrupts, 0ns);
        fresh.receive_fault(c.fault, 'A', 0ns);
        fresh.receive("B", 0ns);
        EXPECT_EQ(fresh.read(kFlags, c.enters - SimTime{1}).value() & kRxEmpty, kRxEmpty);
        EXPECT_EQ(fresh.read(kRawStatus, c.enters).value() & kErrorInterrupts, c.raised);
        EXPECT_EQ(fresh.interrupt_asserted(0), c.raised != 0);
        EXPECT_EQ(fresh.read(kData, c.enters), c.data);
        EXPECT_EQ(fresh.read(kRxStatus, c.enters), c.status);
        const SimTime next = c.enters + c.frame;
        EXPECT_EQ(fresh.read(kFlags, next - SimTime{1}).value() & kRxEmpty, kRxEmpty) << "the next byte on the line";
        EXPECT_EQ(fresh.read(kData, next), std::uint32_t{'B'});
        EXPECT_EQ(fresh.read(kRxStatus, next), 0u) << "the status of the entry read last";
        fresh.write(kClear, kErrorInterrupts, next);
        EXPECT_EQ(fresh.read(kRawStatus, next).value() & kErrorInterrupts, 0u);
    }
}

}  // namespace
}  // namespace sim
