// The guest log: what the program did that the hardware would not take
// kindly, and what it asked of the board that the models do not model.
//
// Every model reports through one log, in one of two kinds, as well-kept
// emulators keep guest errors apart from unimplemented features:
// - misuse: the program broke a rule of the block (a write to a read-only
//   register, a reserved bit set, a write while the block is busy);
// - unmodelled: the program used behaviour the model does not have.
// The board sets a policy per kind: note the event and go on, or fail the
// access (the core then takes a bus fault, as a strict board would). Notes
// are kept once per distinct message, with a count and the first place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sim_time.hpp"

namespace sim {

enum class GuestEventKind { Misuse, Unmodelled };
enum class GuestPolicy { Note, Fault };

std::string_view to_string(GuestEventKind kind);

// Where the program was when it happened.
struct GuestPlace {
    std::uint32_t pc = 0;
    SimTime time{0};
};

struct GuestNote {
    GuestEventKind kind;
    std::string block;    // e.g. "HIB"
    std::string message;  // e.g. "write to HIB_CONTROL while write-complete is low"
    std::uint64_t count;
    GuestPlace first;
};

class GuestLog {
public:
    using Locator = std::function<GuestPlace()>;

    // Tells the log how to find the place of an event (the board's core).
    void set_locator(Locator locator) { locator_ = std::move(locator); }
    void set_policy(GuestEventKind kind, GuestPolicy policy);
    GuestPolicy policy(GuestEventKind kind) const;

    // Records one event; true when the policy says the access is to fail.
    bool report(GuestEventKind kind, std::string_view block, std::string_view message);
    bool misuse(std::string_view block, std::string_view message)
    {
        return report(GuestEventKind::Misuse, block, message);
    }
    bool unmodelled(std::string_view block, std::string_view message)
    {
        return report(GuestEventKind::Unmodelled, block, message);
    }

    // While one lives, the log takes no event and fails no access: for a
    // debugger's look at the registers, which is not the program's doing.
    class Muted {
    public:
        explicit Muted(GuestLog& log) : log_(log), was_muted_(std::exchange(log.muted_, true)) {}
        ~Muted() { log_.muted_ = was_muted_; }
        Muted(const Muted&) = delete;
        Muted& operator=(const Muted&) = delete;

    private:
        GuestLog& log_;
        bool was_muted_;
    };

    const std::vector<GuestNote>& notes() const { return notes_; }
    // Events reported so far, noted or not; tells whether an access reported one.
    std::uint64_t reports() const { return reports_; }
    // "HIB: write to ... (misuse)", the last event reported; for fault details.
    const std::string& last() const { return last_; }
    void clear() { notes_.clear(); }

private:
    // Distinct messages kept; further ones are counted in the last note.
    static constexpr std::size_t kMaxNotes = 256;

    Locator locator_;
    GuestPolicy misuse_policy_ = GuestPolicy::Note;
    GuestPolicy unmodelled_policy_ = GuestPolicy::Note;
    std::vector<GuestNote> notes_;
    std::uint64_t reports_ = 0;
    std::string last_;
    bool muted_ = false;
};

}  // namespace sim
