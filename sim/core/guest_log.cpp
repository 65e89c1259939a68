/*
 * Tallies, words and merges each reported event, then answers from its kind's policy whether the
 * access fails.
 */
#include "core/guest_log.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace sim {

std::string_view to_string(GuestEventKind kind)
{
    return kind == GuestEventKind::Misuse ? "misuse" : "not modelled";
}

void GuestLog::set_policy(GuestEventKind kind, GuestPolicy policy)
{
    (kind == GuestEventKind::Misuse ? misuse_policy_ : unmodelled_policy_) = policy;
}

GuestPolicy GuestLog::policy(GuestEventKind kind) const
{
    return kind == GuestEventKind::Misuse ? misuse_policy_ : unmodelled_policy_;
}

bool GuestLog::report(GuestEventKind kind, std::string_view block, std::string_view message)
{
    // Returning before any state changes leaves reports() and last() untouched by muted accesses.
    if (muted_) return false;
    ++reports_;
    last_ = fmt::format("{}: {} ({})", block, message, to_string(kind));
    const auto same = std::find_if(notes_.begin(), notes_.end(), [&](const GuestNote& note) {
        return note.kind == kind && note.block == block && note.message == message;
    });
    if (same != notes_.end()) {
        ++same->count;
    } else if (notes_.size() < kMaxNotes) {
        // The locator runs only for a new note, so repeats keep the first place.
        notes_.push_back({kind, std::string(block), std::string(message), 1, locator_ ? locator_() : GuestPlace{}});
    } else {
        // With 256 notes held, a 257th distinct message raises the 256th's count; its own text
        // stays only in last_.
        ++notes_.back().count;
    }
    return policy(kind) == GuestPolicy::Fault;
}

}  // namespace sim
