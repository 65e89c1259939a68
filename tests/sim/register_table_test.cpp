// The shared register dispatch on a small model of its own: access kinds,
// writable and reserved bits, register arrays, actions, names, reset, and the
// guest log's two policies.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/register_table.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

class Sample final : public RegisterModel<Sample> {
public:
    Sample();
    std::string_view name() const override { return "SAMPLE"; }

    std::vector<RegisterWrite> commands;  // what the write-only register saw
    unsigned resets = 0;

private:
    friend class RegisterModel<Sample>;
    static const Register<Sample> kRegisters[];
    template <class Fields>
    void fields(Fields& f)
    {
        f(commands);
    }

    std::uint32_t read_status(unsigned, SimTime now) { return static_cast<std::uint32_t>(now.count()); }
    bool write_command(const RegisterWrite& write, SimTime)
    {
        commands.push_back(write);
        return write.written != 0xDEAD;  // the block refuses this one
    }
    std::string element_name(const Register<Sample>& row, unsigned index) const override
    {
        return row.count == 1 ? std::string(row.name) : std::string(row.name) + std::to_string(index);
    }
    void on_reset() override { ++resets; }
};

const Register<Sample> Sample::kRegisters[] = {
    {.offset = 0x000, .name = "CTRL", .reset = 0x0300, .writable = 0xFFFF},
    {.offset = 0x004, .name = "STATUS", .access = Access::ReadOnly, .on_read = &Sample::read_status},
    {.offset = 0x008, .name = "FLAGS", .reset = 0xF0, .writable = 0xFF, .access = Access::WriteOneToClear},
    {.offset = 0x00C, .name = "COMMAND", .access = Access::WriteOnly, .on_write = &Sample::write_command},
    {.offset = 0x010, .name = "LINE", .writable = 0xFF, .reserved = 0xFF00},
    {.offset = 0x100, .name = "SLOT", .reset = 7, .count = 4},
};

Sample::Sample() : RegisterModel(kRegisters) {}

TEST(RegisterTable, EachAccessKindKeepsWhatTheBlockWould)
{
    Sample model;
    struct Case {
        const char* what;
        std::uint32_t offset;
        std::uint32_t written;
        std::uint32_t reads;
    };
    const Case cases[] = {
        {"read-write keeps its writable bits only", 0x000, 0x12345678, 0x5678},
        {"write-one-to-clear clears the ones written", 0x008, 0x30, 0xC0},
        {"write-only reads as 0", 0x00C, 0x55, 0},
        {"reserved bits are not kept", 0x010, 0x1234, 0x34},
        {"each element of an array has its own value", 0x104, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(model.write(c.offset, c.written, 0ns));
        EXPECT_EQ(model.read(c.offset, 0ns), c.reads);
    }
    EXPECT_EQ(model.read(0x100, 0ns), 7u);
    EXPECT_EQ(model.read(0x004, SimTime{42}), 42u) << "a worked-out value";
    ASSERT_EQ(model.commands.size(), 1u);
    EXPECT_EQ(model.commands[0].written, 0x55u);

    EXPECT_EQ(model.register_name(0x008), "FLAGS");
    EXPECT_EQ(model.register_name(0x108), "SLOT2");
    EXPECT_EQ(model.register_name(0x014), "");
    EXPECT_EQ(model.read(0x014, 0ns), 0u) << "no row: a reserved offset reads 0";
    EXPECT_TRUE(model.write(0x014, 5, 0ns));
    EXPECT_EQ(model.read(0x014, 0ns), 0u) << "and keeps nothing";
    EXPECT_EQ(model.read(0x002, 0ns), std::nullopt) << "not a word offset";
    EXPECT_FALSE(model.write(0x00C, 0xDEAD, 0ns)) << "an action may refuse";

    model.reset();
    EXPECT_EQ(model.read(0x000, 0ns), 0x0300u);
    EXPECT_EQ(model.read(0x008, 0ns), 0xF0u);
    EXPECT_EQ(model.read(0x104, 0ns), 7u);
    EXPECT_EQ(model.resets, 1u);
}

TEST(RegisterTable, MisuseIsNotedOnceAMessageOrRefusedUnderTheStrictPolicy)
{
    Sample model;
    GuestLog log;
    log.set_locator([] { return GuestPlace{0x1234, 5ns}; });
    model.attach_log(log);

    EXPECT_TRUE(model.write(0x004, 1, 0ns)) << "noted, and the program goes on";
    EXPECT_TRUE(model.write(0x004, 2, 0ns));
    EXPECT_TRUE(model.write(0x010, 0x100, 0ns));
    ASSERT_EQ(log.notes().size(), 2u);
    EXPECT_EQ(log.notes()[0].kind, GuestEventKind::Misuse);
    EXPECT_EQ(log.notes()[0].block, "SAMPLE");
    EXPECT_EQ(log.notes()[0].message, "write to the read-only register STATUS");
    EXPECT_EQ(log.notes()[0].count, 2u);
    EXPECT_EQ(log.notes()[0].first.pc, 0x1234u);
    EXPECT_EQ(log.notes()[1].message, "reserved bits set in a write to LINE");

    EXPECT_EQ(model.read(0x014, 0ns), 0u);
    EXPECT_TRUE(model.write(0x018, 1, 0ns));
    ASSERT_EQ(log.notes().size(), 4u);
    EXPECT_EQ(log.notes()[2].message, "read of the reserved offset 0x014 (reads 0, takes no write)");
    EXPECT_EQ(log.notes()[3].message, "write to the reserved offset 0x018 (reads 0, takes no write)");

    log.set_policy(GuestEventKind::Misuse, GuestPolicy::Fault);
    EXPECT_EQ(model.read(0x014, 0ns), std::nullopt) << "a reserved offset, refused";
    EXPECT_FALSE(model.write(0x004, 3, 0ns)) << "refused: the core takes a bus fault";
    EXPECT_FALSE(model.write(0x010, 0x1AB, 0ns));
    EXPECT_EQ(model.read(0x010, 0ns), 0u) << "a refused write keeps nothing";
    EXPECT_EQ(log.last(), "SAMPLE: reserved bits set in a write to LINE (misuse)");
}

}  // namespace
}  // namespace sim
