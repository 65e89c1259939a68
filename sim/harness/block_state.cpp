#include "harness/block_state.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "core/model_state.hpp"

namespace sim {

namespace {

// The record's first bytes, and its version.
constexpr std::array<char, 8> kMagic{'B', 'S', 'B', 'L', 'O', 'C', 'K', '1'};

struct SavedBlock {
    std::string name;
    std::vector<std::uint8_t> state;
};

std::vector<SavedBlock> read_record(std::span<const std::uint8_t> record)
{
    StateReader in(record);
    std::array<char, 8> magic{};
    std::vector<SavedBlock> blocks;
    try {
        in(magic);
        if (magic != kMagic) throw StateError("not a record of the board's blocks");
        std::uint64_t count = 0;
        in(count);
        if (count > record.size()) throw StateError("the record is cut short");
        blocks.resize(static_cast<std::size_t>(count));
        for (SavedBlock& block : blocks) in(block.name, block.state);
        in.finish();
    } catch (const StateError& error) {
        throw StateError(fmt::format("the blocks' record: {}", error.what()));
    }
    return blocks;
}

void check_same_board(const std::vector<SavedBlock>& saved, const std::vector<Peripheral*>& blocks)
{
    if (saved.size() != blocks.size()) {
        throw StateError(fmt::format("the blocks' record holds {} blocks, the board has {}", saved.size(), blocks.size()));
    }
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].name != blocks[i]->name()) {
            throw StateError(fmt::format("the blocks' record holds {} where the board has {}", saved[i].name,
                                         blocks[i]->name()));
        }
    }
}

}  // namespace

std::vector<std::uint8_t> save_blocks(const Machine& machine)
{
    StateWriter out;
    const std::vector<Peripheral*>& blocks = machine.peripherals();
    out(kMagic, static_cast<std::uint64_t>(blocks.size()));
    for (const Peripheral* block : blocks) {
        StateWriter state;
        block->save(state);
        out(std::string(block->name()), state.bytes());
    }
    return out.bytes();
}

void restore_blocks(Machine& machine, std::span<const std::uint8_t> record)
{
    const std::vector<SavedBlock> saved = read_record(record);
    const std::vector<Peripheral*>& blocks = machine.peripherals();
    check_same_board(saved, blocks);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        try {
            StateReader in(saved[i].state);
            blocks[i]->restore(in);
            in.finish();
        } catch (const StateError& error) {
            throw StateError(fmt::format("{}: {}", saved[i].name, error.what()));
        }
    }
}

}  // namespace sim
