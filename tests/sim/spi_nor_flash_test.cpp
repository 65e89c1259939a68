// The serial NOR flash alone, clocked as a controller clocks it: its JEDEC
// ID, reads on one, two and four lines, the write enable latch, page program
// wrapping in its page, erases and status writes with their typical times
// and the status bits during them, what the chip ignores, and its file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peripherals/spi_nor_flash.hpp"
#include "test_files.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A controller that clocks whole bytes at 1 us a byte: out on IO0, in on IO1,
// or in on two or four lines.
class Controller {
public:
    explicit Controller(SpiNorFlash& flash) : flash_(flash) {}

    std::vector<std::uint8_t> command(std::vector<std::uint8_t> out, std::size_t in = 0, unsigned lanes = 1)
    {
        flash_.select(true, now);
        for (std::uint8_t byte : out) exchange(byte, 1);
        std::vector<std::uint8_t> read;
        for (std::size_t i = 0; i < in; ++i) read.push_back(exchange(0, lanes));
        flash_.select(false, now);
        now += 1us;
        return read;
    }
    unsigned status() { return command({0x05}, 1)[0]; }

    SimTime now{0};

private:
    std::uint8_t exchange(std::uint8_t out, unsigned lanes)
    {
        std::uint8_t in = 0;
        for (unsigned k = 0; k < 8 / lanes; ++k) {
            const SpiLines lines = flash_.clock({static_cast<std::uint8_t>((out >> (7 - k)) & 1u), 1}, now);
            const std::uint8_t sampled = lines.level & lines.driven;
            in = static_cast<std::uint8_t>(lanes == 1 ? (in << 1) | ((sampled >> 1) & 1u)
                                                      : (in << lanes) | (sampled & ((1u << lanes) - 1)));
            now += 125ns;
        }
        return in;
    }
    SpiNorFlash& flash_;
};

std::vector<std::uint8_t> text(const char* s) { return std::vector<std::uint8_t>(s, s + std::strlen(s)); }

TEST(SpiNorFlash, AnswersItsIdAndReadsOnOneTwoAndFourLines)
{
    SpiNorFlash flash("flash", 128 * 1024);
    Controller bus(flash);
    EXPECT_EQ(bus.command({0x9F}, 4), (std::vector<std::uint8_t>{0xEF, 0x40, 0x11, 0xEF}));
    bus.command({0x06});
    bus.command({0x02, 0x01, 0x23, 0x40, 'q', 'u', 'a', 'd'});
    bus.now += 1ms;
    const std::vector<std::uint8_t> quad = text("quad");
    EXPECT_EQ(bus.command({0x03, 0x01, 0x23, 0x40}, 4), quad);
    EXPECT_EQ(bus.command({0x0B, 0x01, 0x23, 0x40, 0x00}, 4), quad) << "a dummy byte first";
    EXPECT_EQ(bus.command({0x3B, 0x01, 0x23, 0x40, 0x00}, 4, 2), quad);
    EXPECT_EQ(bus.command({0x6B, 0x01, 0x23, 0x40, 0x00}, 4, 4), (std::vector<std::uint8_t>(4, 0)))
        << "ignored without QE";
    EXPECT_NE(flash.log().notes().back().message.find("QE"), std::string::npos);
    bus.command({0x06});
    bus.command({0x31, 0x02});  // QE
    EXPECT_EQ(bus.status() & 0x3, 0x3) << "WIP and WEL while the status is written";
    bus.now += 10ms;
    EXPECT_EQ(bus.status() & 0x3, 0x0);
    EXPECT_EQ(bus.command({0x35}, 1)[0], 0x02);
    EXPECT_EQ(bus.command({0x6B, 0x01, 0x23, 0x40, 0x00}, 4, 4), quad);
    EXPECT_EQ(bus.command({0x03, 0x01, 0xFF, 0xFF}, 2), (std::vector<std::uint8_t>{0xFF, 0xFF})) << "erased";
}

// The bytes wrap inside their page; WIP and WEL hold for the typical time
// of each write, during which any other command is ignored.
TEST(SpiNorFlash, ProgramsAndErasesTakeTheirTimesAndNeedWriteEnable)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> command;
        SimTime takes;
        std::uint32_t first_erased, erased;  // after it, the erased range
    };
    const Case cases[] = {
        {"sector erase", {0x20, 0x00, 0x11, 0x23}, 45ms, 0x1000, 0x1000},
        {"block erase", {0xD8, 0x00, 0x11, 0x23}, 150ms, 0x0000, 0x10000},
        {"chip erase", {0xC7}, 250ms, 0x0000, 0x20000},
        {"chip erase 60", {0x60}, 250ms, 0x0000, 0x20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpiNorFlash flash("flash", 128 * 1024);
        Controller bus(flash);
        bus.command({0x02, 0x00, 0x10, 0xFE, 'w', 'r', 'a', 'p'});
        EXPECT_NE(flash.log().notes().back().message.find("without write enable"), std::string::npos);
        EXPECT_EQ(flash.contents()[0x10FE], 0xFF) << "ignored";
        bus.command({0x06});
        EXPECT_EQ(bus.status(), 0x02);
        bus.command({0x02, 0x00, 0x10, 0xFE, 'w', 'r', 'a', 'p'});
        const SimTime programmed = bus.now;
        EXPECT_EQ(bus.status(), 0x03);
        EXPECT_EQ(bus.command({0x03, 0x00, 0x10, 0xFE}, 1)[0], 0x00) << "no read while busy";
        bus.now = programmed + 700us - 5us;  // its last bit clocked 2 us in
        EXPECT_EQ(bus.status() & 1, 1);
        bus.now = programmed + 700us;
        EXPECT_EQ(bus.status(), 0x00);
        EXPECT_EQ(bus.command({0x03, 0x00, 0x10, 0xFE}, 2), text("wr"));
        EXPECT_EQ(bus.command({0x03, 0x00, 0x10, 0x00}, 2), text("ap")) << "wrapped to the page's start";
        bus.command({0x06});
        bus.command({0x02, 0x00, 0x10, 0x00, 0x0F});
        bus.now += 1ms;
        EXPECT_EQ(flash.contents()[0x1000], 'a' & 0x0F) << "programming only clears bits";

        bus.command({0x06});
        bus.command(c.command);
        const SimTime started = bus.now;
        bus.now = started + c.takes - 5us;
        EXPECT_EQ(bus.status() & 1, 1);
        bus.now = started + c.takes;
        EXPECT_EQ(bus.status(), 0x00);
        for (std::uint32_t a : {0x10FEu, 0x1000u}) {
            const bool erased = a >= c.first_erased && a < c.first_erased + c.erased;
            EXPECT_EQ(flash.contents()[a] == 0xFF, erased) << a;
        }
    }
}

TEST(SpiNorFlash, ACommandCutInsideAByteIsNotExecuted)
{
    SpiNorFlash flash("flash", 64 * 1024);
    Controller bus(flash);
    bus.command({0x06});
    flash.select(true, bus.now);
    for (unsigned k = 0; k < 8 + 4; ++k) flash.clock({static_cast<std::uint8_t>(k < 8 ? (0xC7 >> (7 - k)) & 1 : 0), 1}, bus.now);
    flash.select(false, bus.now);
    EXPECT_EQ(bus.status(), 0x02) << "no erase began; WEL still set";
    EXPECT_NE(flash.log().notes().back().message.find("4 bits into a byte"), std::string::npos);
}

TEST(SpiNorFlash, KeepsItsContentsInItsFile)
{
    const fs::path dir = test_files::make_temp_dir();
    const fs::path file = dir / "flash.bin";
    {
        std::ofstream(file, std::ios::binary) << "boot";
    }
    {
        SpiNorFlash flash("flash", 64 * 1024, file);
        EXPECT_EQ(fs::file_size(file), 64u * 1024) << "the erased rest added";
        Controller bus(flash);
        EXPECT_EQ(bus.command({0x03, 0, 0, 0}, 5), (std::vector<std::uint8_t>{'b', 'o', 'o', 't', 0xFF}));
        bus.command({0x06});
        bus.command({0x02, 0x00, 0x80, 0x00, 'k', 'e', 'p', 't'});
    }
    SpiNorFlash again("flash", 64 * 1024, file);
    EXPECT_EQ(again.contents()[0x8000], 'k');
    EXPECT_EQ(again.contents()[0x8003], 't');

    EXPECT_THROW(SpiNorFlash("small", 32 * 1024, file), std::invalid_argument) << "the file is larger";
    EXPECT_THROW(SpiNorFlash("odd", 100'000), std::invalid_argument);
    EXPECT_THROW(SpiNorFlash("dir", 64 * 1024, dir), std::invalid_argument);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace sim
