// I2C: the master alone (bit time, commands, NACK, misuse, the clock-low
// time-out, loopback to its own slave), the chips (24-series EEPROM, LM75),
// and the i2c_chips image on boards/sensor-board.dts in both ways of
// counting: NACK from an empty address, an EEPROM page written, polled for
// and read back, the sensor read after the test set it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/description.hpp"
#include "harness/harness.hpp"
#include "harness/i2c_controller.hpp"
#include "peripherals/i2c.hpp"
#include "peripherals/i2c_eeprom.hpp"
#include "peripherals/lm75.hpp"
#include "test_files.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMasterAddr = 0x000;
constexpr std::uint32_t kMasterCtrl = 0x004;
constexpr std::uint32_t kMasterData = 0x008;
constexpr std::uint32_t kMasterPeriod = 0x00C;
constexpr std::uint32_t kMasterRaw = 0x014;
constexpr std::uint32_t kMasterConfig = 0x020;
constexpr std::uint32_t kClockLowTimeout = 0x024;
constexpr std::uint32_t kBusMonitor = 0x02C;
constexpr std::uint32_t kSlaveOwnAddr = 0x800;
constexpr std::uint32_t kSlaveCtrl = 0x804;
constexpr std::uint32_t kSlaveData = 0x808;
constexpr std::uint32_t kSlaveRaw = 0x810;

constexpr std::uint32_t kRun = 0x01, kStart = 0x02, kStop = 0x04, kAck = 0x08;
constexpr std::uint32_t kBusy = 0x01, kError = 0x02, kAddressNack = 0x04, kDataNack = 0x08, kIdle = 0x20,
                        kBusBusy = 0x40, kClockTimeout = 0x80;
constexpr std::uint32_t kMasterFunction = 0x10, kSlaveFunction = 0x20, kLoopback = 0x01;

// 100 kHz from 16 MHz: 20 x (1 + 7) clocks a bit.
constexpr SimTime kBit = 10us;

// A target that acknowledges everything and keeps what it was given.
class Recorder final : public I2cTarget {
public:
    std::string_view name() const override { return "recorder"; }
    bool answers(std::uint8_t address) const override { return address == 0x3C; }
    bool start(std::uint8_t, bool read, SimTime at) override
    {
        events.push_back(fmt::format("{} {}", read ? "read" : "write", at.count()));
        return true;
    }
    bool write(std::uint8_t byte, SimTime at) override
    {
        events.push_back(fmt::format("byte {:02x} {}", byte, at.count()));
        return byte != 0xEE;
    }
    std::uint8_t read(bool acked, SimTime) override
    {
        events.push_back(acked ? "ack" : "nack");
        return 0xA5;
    }
    void stop(SimTime at) override { events.push_back(fmt::format("stop {}", at.count())); }
    void power_on() override {}
    void save(StateWriter&) const override {}
    void restore(StateReader&) override {}
    std::vector<std::string> events;
};

class I2cMaster : public ::testing::Test {
protected:
    I2cMaster()
    {
        bus.attach(recorder);
        bus.write(kMasterConfig, kMasterFunction, 0ns);
        bus.write(kMasterPeriod, 7, 0ns);
    }
    std::uint32_t status(SimTime at) { return bus.read(kMasterCtrl, at).value(); }
    void command(std::uint8_t address, bool read, std::uint32_t bits, SimTime at)
    {
        bus.write(kMasterAddr, static_cast<std::uint32_t>(address << 1) | (read ? 1 : 0), at);
        bus.write(kMasterCtrl, bits, at);
    }

    I2c bus{0, 16'000'000};
    Recorder recorder;
};

// START, the address byte, a data byte, STOP: 1 + 9 + 9 + 1 bits; BUSY until
// the last has ended, the bus busy from the START to the STOP.
TEST_F(I2cMaster, ASingleSendHoldsBusyForItsBitsAndTheTargetSeesEachByteAtItsAcknowledge)
{
    bus.write(kMasterData, 0x42, 0ns);
    command(0x3C, false, kStart | kRun | kStop, 0ns);
    EXPECT_EQ(status(20 * kBit - SimTime{1}), kBusy | kBusBusy);
    EXPECT_EQ(status(20 * kBit), kIdle);
    EXPECT_EQ(bus.read(kMasterRaw, 20 * kBit).value() & 0x1, 1u) << "the command's interrupt";
    const std::vector<std::string> expected = {fmt::format("write {}", (10 * kBit).count()),
                                               fmt::format("byte 42 {}", (19 * kBit).count()),
                                               fmt::format("stop {}", (20 * kBit).count())};
    EXPECT_EQ(recorder.events, expected);
}

// Each failure ends the command with its status bits; what follows the
// failed byte is dropped, the STOP asked for still goes out.
TEST_F(I2cMaster, NacksAndMisuseEndTheCommandWithTheirStatus)
{
    struct Case {
        const char* what;
        std::uint8_t address;
        std::uint8_t data;
        std::uint32_t command;
        std::uint32_t status;
    } cases[] = {
        {"nobody at the address", 0x21, 0x00, kStart | kRun | kStop, kIdle | kError | kAddressNack},
        {"the data not acknowledged", 0x3C, 0xEE, kStart | kRun | kStop, kIdle | kError | kDataNack},
        {"no STOP after an address NACK: the bus stays held", 0x21, 0x00, kStart | kRun,
         kBusBusy | kError | kAddressNack},
    };
    SimTime at{0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (status(at) & kBusBusy) bus.write(kMasterCtrl, kStop, at);
        at += 100 * kBit;
        bus.write(kMasterData, c.data, at);
        command(c.address, false, c.command, at);
        at += 100 * kBit;
        EXPECT_EQ(status(at), c.status);
    }
    bus.write(kMasterCtrl, kRun, 0ns + at);
    EXPECT_TRUE(bus.log().notes().empty()) << "RUN on a held bus is a next byte";
    bus.write(kMasterCtrl, kStop, at + 100 * kBit);
    bus.write(kMasterCtrl, kRun, at + 200 * kBit);
    ASSERT_EQ(bus.log().notes().size(), 1u);
    EXPECT_NE(bus.log().notes()[0].message.find("without START"), std::string::npos);
}

TEST_F(I2cMaster, AReceiveAcknowledgesAsTheCommandSaysAndLeavesTheByteInTheDataRegister)
{
    command(0x3C, true, kStart | kRun | kAck, 0ns);
    bus.write(kMasterCtrl, kRun | kStop, 30 * kBit);
    EXPECT_EQ(status(100 * kBit), kIdle);
    EXPECT_EQ(bus.read(kMasterData, 100 * kBit), 0xA5u);
    EXPECT_EQ(recorder.events[1], "ack");
    EXPECT_EQ(recorder.events[2], "nack") << "the last byte, without ACK";
}

// Loopback: the master meets its own slave, which holds SCL low until the
// program has taken the byte; the lines need no pins then.
TEST_F(I2cMaster, InLoopbackTheOwnSlaveHoldsTheClockUntilTheProgramTakesTheByte)
{
    bus.write(kMasterConfig, kMasterFunction | kSlaveFunction | kLoopback, 0ns);
    bus.write(kSlaveOwnAddr, 0x11, 0ns);
    bus.write(kSlaveCtrl, 1, 0ns);
    bus.write(kMasterData, 0x5A, 0ns);
    command(0x11, false, kStart | kRun | kStop, 0ns);
    EXPECT_EQ(bus.read(kSlaveCtrl, 100 * kBit).value() & 0x5, 0x5u) << "a first byte waits";
    EXPECT_EQ(status(100 * kBit) & kBusy, kBusy) << "the STOP waits for the slave";
    EXPECT_EQ(bus.read(kSlaveData, 100 * kBit), 0x5Au);
    EXPECT_EQ(status(101 * kBit - SimTime{1}) & kBusy, kBusy);
    EXPECT_EQ(status(101 * kBit), kIdle);
    EXPECT_EQ(bus.read(kSlaveRaw, 101 * kBit), 0x7u) << "data, START and STOP";
    EXPECT_TRUE(recorder.events.empty()) << "nothing of it on the bus";
}

// A controller outside meets the block's slave, the test serving it as a
// polling program would: every transmit request gets the next byte of its
// own. The controller NACKs the last byte it reads, after which the slave
// asks for no further one; a transfer that only reads addresses the slave
// once, one that writes turns round with a repeated START.
TEST(I2cOwnSlave, AsksForOneByteForEachTheControllerReadsAndNoneAfterItsNack)
{
    struct Case {
        const char* what;
        I2c::Transfer transfer;
        std::vector<std::uint8_t> read;
        unsigned starts;
    } cases[] = {
        {"write three, read two", {0x3C, {0x10, 0x20, 0x30}, 2}, {0x31, 0x32}, 2},
        {"read one", {0x3C, {}, 1}, {0x31}, 1},
        {"read three", {0x3C, {}, 3}, {0x31, 0x32, 0x33}, 1},
        {"write one", {0x3C, {0x01}, 0}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        I2c block{0, 16'000'000};
        block.write(kMasterConfig, kSlaveFunction, 0ns);
        block.write(kSlaveOwnAddr, 0x3C, 0ns);
        block.write(kSlaveCtrl, 1, 0ns);
        block.record_line_edges(true);
        block.begin_transfer(c.transfer, 0ns);
        std::vector<std::uint8_t> served;
        std::size_t received = 0;
        SimTime at{0};
        for (; !block.transfer_result().done && at < 1000 * kBit; at += 1us) {
            const std::uint32_t status = block.read(kSlaveCtrl, at).value();
            if (status & 0x1) {
                block.read(kSlaveData, at);
                ++received;
            }
            if (status & 0x2) {
                served.push_back(static_cast<std::uint8_t>(0x31 + served.size()));
                block.write(kSlaveData, served.back(), at);
            }
        }
        ASSERT_TRUE(block.transfer_result().done);
        EXPECT_EQ(block.transfer_result().read, c.read);
        EXPECT_EQ(served, c.read) << "a transmit request for each byte read, none more";
        EXPECT_EQ(received, c.transfer.write.size());
        EXPECT_EQ(block.read(kSlaveCtrl, at + 100 * kBit).value(), 0u) << "nothing asked for after the STOP";
        unsigned starts = 0;
        bool scl = true, sda = true;
        for (const I2c::LineEdge& edge : block.line_edges()) {
            if (scl && edge.scl && sda && !edge.sda) ++starts;
            scl = edge.scl;
            sda = edge.sda;
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_TRUE(block.log().notes().empty());
    }
}

struct PinCase {
    const char* what;
    std::optional<std::string> scl_problem;
    std::optional<std::string> sda_problem;
    bool scl_low;
    std::uint32_t timeout_count;
    std::uint32_t status;
    const char* note;  // a part of the guest log's note; nullptr: none
};

class I2cLines : public I2cMaster, public ::testing::WithParamInterface<PinCase> {};

// Lines that do not reach their pins reach nobody; SCL held low from
// outside ends in the clock-low time-out after 16 SCL periods a count.
TEST_P(I2cLines, ACommandOnLinesOffThePinsOrHeldLowFails)
{
    const PinCase& c = GetParam();
    bus.connect_line(false, {"PB2", [&] { return c.scl_problem; }, [&] { return c.scl_low; }});
    bus.connect_line(true, {"PB3", [&] { return c.sda_problem; }, [] { return false; }});
    bus.write(kClockLowTimeout, c.timeout_count, 0ns);
    command(0x3C, false, kStart | kRun | kStop, 0ns);
    const SimTime timeout = kBit * 16 * c.timeout_count;
    if (c.status & kClockTimeout) {
        EXPECT_EQ(status(timeout - SimTime{1}) & kBusy, kBusy);
    }
    EXPECT_EQ(status(timeout + 100 * kBit), c.status);
    EXPECT_EQ(bus.read(kBusMonitor, 0ns), c.scl_low ? 2u : 3u);
    if (c.note) {
        ASSERT_EQ(bus.log().notes().size(), 1u);
        EXPECT_NE(bus.log().notes()[0].message.find(c.note), std::string::npos) << bus.log().notes()[0].message;
    } else {
        EXPECT_TRUE(bus.log().notes().empty());
    }
    EXPECT_TRUE(recorder.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    I2c, I2cLines,
    ::testing::Values(
        PinCase{"scl_not_muxed", "PB2 is not a digital pin", std::nullopt, false, 0, kIdle | kError | kAddressNack,
                "SCL does not reach the bus: PB2 is not a digital pin"},
        PinCase{"sda_push_pull", std::nullopt, "PB3 is not open-drain", false, 0, kIdle | kError | kAddressNack,
                "SDA does not reach the bus: PB3 is not open-drain"},
        PinCase{"scl_held_low", std::nullopt, std::nullopt, true, 4, kIdle | kError | kClockTimeout, nullptr},
        PinCase{"scl_held_low_no_timeout", std::nullopt, std::nullopt, true, 0, kBusy | kBusBusy * 0,
                "waits for ever"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- The chips --------------------------------------------------------------------------

struct EepromBus {
    explicit EepromBus(const char* part, std::optional<std::filesystem::path> file = std::nullopt)
        : eeprom("eeprom", 0x50, *I2cEeprom::part_named(part), std::move(file))
    {
    }
    // One transfer: the address byte(s), data, then a STOP.
    bool write(std::vector<std::uint8_t> bytes, SimTime at)
    {
        if (!eeprom.start(0x50, false, at)) return false;
        for (std::uint8_t byte : bytes) eeprom.write(byte, at);
        eeprom.stop(at);
        return true;
    }
    std::vector<std::uint8_t> read(std::size_t count, SimTime at)
    {
        std::vector<std::uint8_t> bytes;
        eeprom.start(0x50, true, at);
        for (std::size_t i = 0; i < count; ++i) bytes.push_back(eeprom.read(i + 1 < count, at));
        eeprom.stop(at);
        return bytes;
    }
    I2cEeprom eeprom;
};

// A page write wraps round inside its page; the chip acknowledges nothing
// for the write cycle; a read goes on across pages and round the end.
TEST(I2cEeprom, PageWritesWrapInTheirPageAndTheWriteCycleAnswersNothing)
{
    struct Case {
        const char* part;
        std::vector<std::uint8_t> address;
        std::uint32_t at;     // the address as a number
        std::uint32_t page;
    } cases[] = {{"atmel,24c02", {0x06}, 0x06, 8}, {"atmel,24c32", {0x0F, 0xDE}, 0x0FDE, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        EepromBus chip(c.part);
        std::vector<std::uint8_t> transfer = c.address;
        for (std::uint8_t i = 0; i < 4; ++i) transfer.push_back(0xA0 + i);
        ASSERT_TRUE(chip.write(transfer, 1ms));
        EXPECT_FALSE(chip.eeprom.start(0x50, false, 1ms + I2cEeprom::kWriteCycle - SimTime{1}));
        EXPECT_TRUE(chip.eeprom.start(0x50, false, 1ms + I2cEeprom::kWriteCycle));
        const std::uint32_t page_base = c.at - c.at % c.page;
        const auto& memory = chip.eeprom.memory();
        EXPECT_EQ(memory[c.at], 0xA0);
        EXPECT_EQ(memory[c.at + 1], 0xA1);
        EXPECT_EQ(memory[page_base], 0xA2) << "wrapped to the page's start";
        EXPECT_EQ(memory[page_base + 1], 0xA3);
        EXPECT_EQ(memory[page_base + c.page], 0xFF) << "the next page untouched";
    }
    EepromBus small("atmel,24c02");
    small.write({0xFF}, 0ms);  // the address alone: no write cycle
    EXPECT_EQ(small.read(2, 0ms), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_TRUE(small.eeprom.start(0x50, false, 0ms)) << "no write cycle after the address alone";
}

TEST(I2cEeprom, PartsOfOneAddressByteAboveAPageOf256AnswerSeveralAddresses)
{
    I2cEeprom eeprom("eeprom", 0x54, *I2cEeprom::part_named("atmel,24c08"));
    EXPECT_FALSE(eeprom.answers(0x53));
    for (std::uint8_t address = 0x54; address < 0x58; ++address) EXPECT_TRUE(eeprom.answers(address));
    EXPECT_FALSE(eeprom.answers(0x58));
    EXPECT_THROW(I2cEeprom("eeprom", 0x52, *I2cEeprom::part_named("atmel,24c16")), std::invalid_argument);
    // 0x56 selects the third 256-byte block.
    eeprom.start(0x56, false, 0ms);
    eeprom.write(0x10, 0ms);
    eeprom.write(0x77, 0ms);
    eeprom.stop(0ms);
    EXPECT_EQ(eeprom.memory()[0x210], 0x77);
}

TEST(I2cEeprom, AFileKeepsTheMemoryAcrossRunsAndOneOfAnotherSizeIsRefused)
{
    const auto dir = test_files::make_temp_dir();
    const auto path = dir / "eeprom.bin";
    {
        EepromBus chip("atmel,24c02", path);
        EXPECT_EQ(std::filesystem::file_size(path), 256u) << "created, erased";
        chip.write({0x20, 'h', 'i'}, 0ms);
    }
    EepromBus again("atmel,24c02", path);
    EXPECT_EQ(again.eeprom.memory()[0x20], 'h');
    EXPECT_EQ(again.eeprom.memory()[0x21], 'i');
    EXPECT_EQ(again.eeprom.memory()[0x22], 0xFF);
    std::filesystem::resize_file(path, 100);
    try {
        EepromBus refused("atmel,24c02", path);
        FAIL() << "a 100-byte file taken for a 24c02";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("holds 100 bytes, the atmel,24c02 holds 256"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

std::uint16_t read_register(Lm75& sensor, std::uint8_t pointer, SimTime at)
{
    sensor.start(0x48, false, at);
    sensor.write(pointer, at);
    sensor.start(0x48, true, at);
    const std::uint8_t high = sensor.read(true, at);
    const std::uint8_t low = sensor.read(false, at);
    sensor.stop(at);
    return static_cast<std::uint16_t>(high << 8 | low);
}

// Nine bits in 0.5 degC steps; the reading follows the conversions.
TEST(Lm75, TheReadingIsNineBitsOfTheTemperatureAtTheLastConversion)
{
    const struct {
        double celsius;
        std::uint16_t reading;
    } kReadings[] = {{25, 0x1900}, {-0.5, 0xFF80}, {-55, 0xC900}, {125, 0x7D00}, {0.3, 0x0080}, {-12.5, 0xF380}};
    for (const auto& r : kReadings) {
        Lm75 sensor("sensor", 0x48);
        sensor.set_value("celsius", r.celsius, 0ms);
        EXPECT_EQ(read_register(sensor, 0, 0ms), r.reading) << r.celsius;
    }
    Lm75 sensor("sensor", 0x48);
    EXPECT_EQ(read_register(sensor, 0, 0ms), 0x1900) << "25 degC until set";
    EXPECT_EQ(read_register(sensor, 2, 0ms), 0x4B00) << "hysteresis 75 degC";
    EXPECT_EQ(read_register(sensor, 3, 0ms), 0x5000) << "over-temperature 80 degC";
    sensor.set_value("celsius", 40, 150ms);
    EXPECT_EQ(read_register(sensor, 0, 199ms), 0x1900) << "not converted yet";
    EXPECT_EQ(read_register(sensor, 0, 200ms), 0x2800);
    // Shutdown keeps the last reading.
    sensor.start(0x48, false, 250ms);
    sensor.write(1, 250ms);
    sensor.write(1, 250ms);
    sensor.stop(250ms);
    sensor.set_value("celsius", -10, 260ms);
    EXPECT_EQ(read_register(sensor, 0, 500ms), 0x2800);
    EXPECT_THROW(sensor.set_value("celsius", 126, 0ms), std::invalid_argument);
    EXPECT_FALSE(sensor.set_value("volts", 1, 0ms));
}

// ---- The image ---------------------------------------------------------------------------

std::shared_ptr<const BoardDescription> sensor_board()
{
    return std::make_shared<BoardDescription>(load_board(std::filesystem::path(BOARDS_DIR) / "sensor-board.dts"));
}

TEST(I2cImage, NackFromAnEmptyAddressAPageWrittenPolledAndReadBackAndTheSensorAsSet)
{
    const auto board = sensor_board();
    std::vector<StopInfo> stops;
    std::vector<std::uint32_t> polls;
    for (const bool fast : {false, true}) {
        MachineConfig config = fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{};
        config.board = board;
        Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "i2c_chips.elf", config);
        I2cTarget* sensor = h.machine().board().i2c_chips().find("sensor");
        ASSERT_NE(sensor, nullptr);
        sensor->set_value("celsius", -12.5, 0ms);
        sensor->set_value("celsius", 30, 150ms);
        const StopInfo stop = h.run_until("Finished", 2s);
        ASSERT_EQ(stop.reason, StopReason::ReachedAddress) << stop.report();
        EXPECT_EQ(h.read32("g_ui32NackStatus"), kIdle | kError | kAddressNack);
        EXPECT_EQ(h.read32("g_ui32NackInterrupts"), 1u);
        EXPECT_EQ(h.read32("g_ui32WriteErrors"), 0u);
        // 5 ms of polls of 1 + 9 + 1 bits each, and the commands between them.
        const std::uint32_t count = h.read32("g_ui32Polls");
        EXPECT_GT(count, 30u);
        EXPECT_LT(count, 46u);
        const auto page = h.machine().read_memory(h.symbol("g_pui8Page"), 8);
        EXPECT_EQ(std::string(page.begin(), page.end()), "I2C page");
        const auto sensor_readings = h.machine().read_memory(h.symbol("g_pui16Sensor"), 4);
        EXPECT_EQ(sensor_readings[0] | sensor_readings[1] << 8, 0xF380) << "-12.5 degC";
        EXPECT_EQ(sensor_readings[2] | sensor_readings[3] << 8, 0x1E00) << "30 degC";
        EXPECT_TRUE(h.machine().guest_log().notes().empty()) << h.machine().guest_log().notes()[0].message;
        stops.push_back(stop);
        polls.push_back(count);
    }
    EXPECT_EQ(stops[0].time, stops[1].time);
    EXPECT_EQ(stops[0].cycles, stops[1].cycles);
    EXPECT_EQ(stops[0].instructions, stops[1].instructions);
    EXPECT_EQ(polls[0], polls[1]);
}

// A controller outside writes three bytes to the slave at 0x3C and reads two
// back (each kept byte plus one) in one transfer, with the repeated START
// between.
void write_three_read_two(Harness& h)
{
    const I2cTransferOutcome both = run_i2c_transfer(h, 0, {0x3C, {0x10, 0x20, 0x30}, 2}, 10ms);
    ASSERT_TRUE(both.result.done) << both.stop.report();
    EXPECT_TRUE(both.result.acked);
    EXPECT_EQ(both.result.written, 3u);
    EXPECT_EQ(both.result.read, (std::vector<std::uint8_t>{0x11, 0x21}));
}

// The program as the target: a controller outside writes three bytes and
// reads two back (each kept byte plus one) in one transfer, with the
// repeated START between; an address the slave does not have is not
// acknowledged. The same bytes, times and instructions in both ways of
// counting.
TEST(I2cImage, TheProgramAsSlaveServesAnOutsideControllersTransfers)
{
    const auto board = sensor_board();
    std::vector<std::vector<std::int64_t>> ends;
    std::vector<std::uint64_t> instructions;
    for (const bool fast : {false, true}) {
        MachineConfig config = fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{};
        config.board = board;
        Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "i2c_slave.elf", config);
        h.run_for(1ms);
        ASSERT_NO_FATAL_FAILURE(write_three_read_two(h));
        const SimTime first_end = h.machine().now();
        const I2cTransferOutcome nobody = run_i2c_transfer(h, 0, {0x3D, {0x01}, 0}, 10ms);
        ASSERT_TRUE(nobody.result.done);
        EXPECT_FALSE(nobody.result.acked);
        EXPECT_EQ(nobody.result.written, 0u);
        const auto received = h.machine().read_memory(h.symbol("g_pui8Received"), 3);
        EXPECT_EQ(received, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
        EXPECT_EQ(h.read32("g_ui32Received"), 3u);
        EXPECT_EQ(h.read32("g_ui32Stops"), 1u) << "the slave sees the STOP of its own transfer only";
        EXPECT_EQ(h.read32("g_ui32Sent"), 2u) << "none asked for after the controller's NACK";
        EXPECT_TRUE(h.machine().guest_log().notes().empty());
        ends.push_back({first_end.count(), h.machine().now().count()});
        instructions.push_back(h.machine().instructions());
    }
    EXPECT_EQ(ends[0], ends[1]);
    EXPECT_EQ(instructions[0], instructions[1]);
}

// The same transfer, then a read of one byte alone, served by a program
// that polls the slave's status and data registers with no interrupt. The
// tail of the loop is a block of its own when branched to and the end of
// the receive branch's block when that runs: once both are counted per
// instruction near the run's limit, each of its instructions still counts
// once, so fast mode ends on the same cycle with the same instructions as
// executing every one.
TEST(I2cImage, APolledSlaveCountsTheSameInBothModes)
{
    const auto board = sensor_board();
    std::vector<std::vector<std::int64_t>> ends;
    std::vector<std::uint64_t> instructions;
    std::vector<std::uint64_t> cycles;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "every instruction");
        MachineConfig config = fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{};
        config.board = board;
        Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "i2c_slave_polled.elf", config);
        h.run_for(1ms);
        ASSERT_NO_FATAL_FAILURE(write_three_read_two(h));
        const SimTime first_end = h.machine().now();
        h.run_for(2ms);
        const I2cTransferOutcome again = run_i2c_transfer(h, 0, {0x3C, {}, 1}, 10ms);
        ASSERT_TRUE(again.result.done) << again.stop.report();
        EXPECT_EQ(again.result.read, (std::vector<std::uint8_t>{0x31})) << "the third kept byte plus one";
        h.run_for(2ms);
        EXPECT_EQ(h.read32("g_ui32Received"), 3u);
        EXPECT_EQ(h.read32("g_ui32Sent"), 3u) << "one byte sent for each the controller read";
        EXPECT_TRUE(h.machine().guest_log().notes().empty());
        ends.push_back({first_end.count(), h.machine().now().count(), again.result.read.at(0), h.read32("g_ui32Sent")});
        instructions.push_back(h.machine().instructions());
        cycles.push_back(h.machine().cycles());
    }
    EXPECT_EQ(ends[0], ends[1]);
    EXPECT_EQ(cycles[0], cycles[1]);
    EXPECT_EQ(instructions[0], instructions[1]);
}

}  // namespace
}  // namespace sim
