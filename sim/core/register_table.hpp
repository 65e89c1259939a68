// Registers declared once, as a block's register map lists them, and the one
// dispatch every model shares.
//
// A model lists its registers as rows: offset, name, reset value, the bits a
// write may change, the access kind, and the action of a register that has a
// side effect (a value worked out when read, something set off when written).
// RegisterModel decodes an offset to its row, applies the access kind and the
// writable bits, keeps the value, runs the action, names the register and
// resets it. Adding a register to a model is adding its row.
//
// A byte or halfword store writes its byte lanes only: the others keep their
// value and, for a write-one-to-clear register, are written as 0; the action
// sees the written bits in place. A register the core or block takes only as
// whole words (`word_only`) notes a narrow store as misuse. A read whose
// action has a side effect names a side-effect-free twin (`on_debug_read`)
// for a debugger's look.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/peripheral.hpp"

namespace sim {

enum class Access {
    ReadWrite,        // reads what was written (within the writable bits)
    ReadOnly,         // a write is misuse and changes nothing
    WriteOneToClear,  // writing 1 clears a writable bit, writing 0 leaves it
    WriteOnly,        // reads 0; a write is kept for the action
};

// A write as the register receives it.
struct RegisterWrite {
    unsigned index;         // element of a register array (0 for a single register)
    std::uint32_t written;  // the value the program stored
    std::uint32_t old;      // the register's value before
    std::uint32_t value;    // the value kept: the access kind and writable bits applied
};

template <class Model>
struct Register {
    using ReadAction = std::uint32_t (Model::*)(unsigned index, SimTime now);
    // After the value is kept; false refuses the access (a bus error).
    using WriteAction = bool (Model::*)(const RegisterWrite& write, SimTime now);

    std::uint32_t offset;
    std::string_view name;
    std::uint32_t reset = 0;
    std::uint32_t writable = 0xFFFFFFFF;
    Access access = Access::ReadWrite;
    // A value worked out when read (a status word), in place of the kept one.
    ReadAction on_read = nullptr;
    WriteAction on_write = nullptr;
    // A register array: `count` words from `offset`, one kept value each.
    unsigned count = 1;
    // Bits the program must write as 0; a write that sets one is misuse.
    std::uint32_t reserved = 0;
    // A byte or halfword store to it is misuse.
    bool word_only = false;
    // For a read action with a side effect: what a debugger reads instead.
    ReadAction on_debug_read = nullptr;
};

// A model's state is its registers' kept values and the fields it lists
// itself: `template <class Fields> void fields(Fields& f) { f(a_, b_); }`.
template <class Model>
class RegisterModel : public Peripheral {
public:
    void save(StateWriter& out) const override
    {
        out(values_);
        const_cast<Model&>(static_cast<const Model&>(*this)).fields(out);
    }
    void restore(StateReader& in) override
    {
        std::vector<std::uint32_t> values;
        in(values);
        if (values.size() != values_.size()) throw StateError(fmt::format("{}: the saved state has other registers", name()));
        values_ = std::move(values);
        self().fields(in);
    }

    // Each access first lets the model catch up to its time (advance), so
    // that it sees the block as it is then, however the access reaches it.
    std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now) override
    {
        advance(now);
        const Slot* slot = slot_at(offset);
        if (!slot) return in_block(offset) ? read_unlisted(offset, now) : std::nullopt;
        const Register<Model>& row = rows_[slot->row];
        if (row.access == Access::WriteOnly) return 0;
        if (row.on_read) return (self().*row.on_read)(slot->index, now);
        return values_[slot->value];
    }

    // Every store comes through write_lanes: a model with more to do on a
    // store overrides that.
    bool write(std::uint32_t offset, std::uint32_t value, SimTime now) final
    {
        return write_lanes(offset, value, 0xFFFFFFFF, now);
    }

    bool write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now) override
    {
        advance(now);
        const Slot* slot = slot_at(offset);
        if (!slot) return in_block(offset) && write_unlisted(offset, value, lanes, now);
        const Register<Model>& row = rows_[slot->row];
        value &= lanes;
        if (lanes != 0xFFFFFFFF && row.word_only &&
            log().misuse(name(), fmt::format("a {}-byte store to {}, which takes whole words only",
                                             std::popcount(lanes) / 8, element_name(row, slot->index)))) {
            return false;
        }
        if (row.access == Access::ReadOnly) {
            return !log().misuse(name(),
                                 fmt::format("write to the read-only register {}", element_name(row, slot->index)));
        }
        if ((value & row.reserved) != 0 &&
            log().misuse(name(), fmt::format("reserved bits set in a write to {}", element_name(row, slot->index)))) {
            return false;
        }
        std::uint32_t& kept = values_[slot->value];
        const RegisterWrite event{slot->index, value, kept, kept_value(row, kept, value, lanes)};
        kept = event.value;
        return !row.on_write || (self().*row.on_write)(event, now);
    }

    std::optional<std::uint32_t> debug_read(std::uint32_t offset, SimTime now) override
    {
        const Slot* slot = slot_at(offset);
        if (slot && rows_[slot->row].on_debug_read) {
            advance(now);
            return (self().*rows_[slot->row].on_debug_read)(slot->index, now);
        }
        return read(offset, now);
    }

    // The kept value of a register that a read returns as it is.
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override
    {
        const Slot* slot = slot_at(offset);
        if (!slot) return std::nullopt;
        const Register<Model>& row = rows_[slot->row];
        if (row.access == Access::WriteOnly) return 0;
        if (row.on_read) return std::nullopt;
        return values_[slot->value];
    }

    std::string register_name(std::uint32_t offset) const override
    {
        const Slot* slot = slot_at(offset);
        return slot ? element_name(rows_[slot->row], slot->index) : unlisted_name(offset);
    }

    void reset() override
    {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            for (unsigned element = 0; element < rows_[i].count; ++element) {
                values_[first_value_[i] + element] = rows_[i].reset;
            }
        }
        on_reset();
    }

protected:
    // `block_size`: the bytes of address space the rows are decoded in.
    explicit RegisterModel(std::span<const Register<Model>> rows, std::uint32_t block_size = 0x1000)
        : rows_(rows), words_(block_size / 4)
    {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            first_value_.push_back(static_cast<std::uint32_t>(values_.size()));
            for (unsigned element = 0; element < rows_[i].count; ++element) {
                words_.at(rows_[i].offset / 4 + element) =
                    Slot{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(element),
                         static_cast<std::uint32_t>(values_.size()), true};
                values_.push_back(rows_[i].reset);
            }
        }
    }

    // Whether a row lists the register at `offset`.
    bool listed(std::uint32_t offset) const { return slot_at(offset) != nullptr; }
    // The kept value of the register (array element) at `offset`.
    std::uint32_t stored(std::uint32_t offset) const { return values_[slot_at(offset)->value]; }
    void store(std::uint32_t offset, std::uint32_t value) { values_[slot_at(offset)->value] = value; }

    // Offsets no row lists read 0 and ignore writes, as a block's reserved
    // space does, and are reported to the guest log: as misuse where the rows
    // are the block's whole map (the offset is reserved), as not modelled
    // where the model decodes only part of it. A bus error only when the
    // policy for that kind says so.
    virtual GuestEventKind unlisted_kind() const { return GuestEventKind::Misuse; }
    virtual std::optional<std::uint32_t> read_unlisted(std::uint32_t offset, SimTime /*now*/)
    {
        if (report_unlisted("read of", offset)) return std::nullopt;
        return 0;
    }
    virtual bool write_unlisted(std::uint32_t offset, std::uint32_t /*value*/, std::uint32_t /*lanes*/, SimTime /*now*/)
    {
        return !report_unlisted("write to", offset);
    }
    virtual std::string unlisted_name(std::uint32_t /*offset*/) const { return {}; }
    // The name of one element of a register array; the row's name by default.
    virtual std::string element_name(const Register<Model>& row, unsigned /*index*/) const
    {
        return std::string(row.name);
    }
    // The model's own state beyond its registers, back to power-on.
    virtual void on_reset() {}

private:
    bool report_unlisted(std::string_view access, std::uint32_t offset)
    {
        const GuestEventKind kind = unlisted_kind();
        const char* what = kind == GuestEventKind::Misuse ? "the reserved offset" : "the undecoded offset";
        return log().report(kind, name(), fmt::format("{} {} 0x{:03X} (reads 0, takes no write)", access, what, offset));
    }

    struct Slot {
        std::uint16_t row = 0;
        std::uint16_t index = 0;   // element within the row
        std::uint32_t value = 0;   // index into values_
        bool used = false;
    };

    static std::uint32_t kept_value(const Register<Model>& row, std::uint32_t old, std::uint32_t written,
                                    std::uint32_t lanes)
    {
        if (row.access == Access::WriteOneToClear) return old & ~(written & row.writable);
        const std::uint32_t changed = row.writable & lanes;
        return (old & ~changed) | (written & changed);
    }

    // A word of the block; the bus makes no other access.
    bool in_block(std::uint32_t offset) const { return offset % 4 == 0 && offset / 4 < words_.size(); }

    const Slot* slot_at(std::uint32_t offset) const
    {
        const std::uint32_t word = offset / 4;
        if (offset % 4 != 0 || word >= words_.size() || !words_[word].used) return nullptr;
        return &words_[word];
    }

    Model& self() { return static_cast<Model&>(*this); }

    std::span<const Register<Model>> rows_;
    std::vector<Slot> words_;              // one per word of the block
    std::vector<std::uint32_t> first_value_;  // per row: its first kept value
    std::vector<std::uint32_t> values_;
};

}  // namespace sim
