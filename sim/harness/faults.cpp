#include "harness/faults.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "machine/machine.hpp"
#include "core/quantities.hpp"

namespace sim {

namespace {

using Kind = FaultRequest::Kind;

constexpr SimTime kForever = SimTime::max();
constexpr unsigned long kMostReads = 99999;

// What a fault's value is: the time it lifts at, or a count.
enum class Value { Time, Count, WriteAndTime };

struct FaultRow {
    std::string_view name;
    Kind kind;
    bool takes_block;
    Value value;
    std::string_view implied_block;  // a short form's block
    bool follows_calls;              // takes @FUNCTION: its note says what the function returned
};

constexpr FaultRow kFaults[] = {
    {"mosc-never-ready", Kind::MainOscNeverReady, false, Value::Time, {}, true},
    {"pll-never-locks", Kind::PllNeverLocks, false, Value::Time, {}, true},
    {"never-ready", Kind::NeverReady, true, Value::Time, {}, false},
    {"absent", Kind::Absent, true, Value::Time, {}, false},
    {"uart0-absent", Kind::Absent, false, Value::Time, "uart0", false},
    {"hib-write-stuck", Kind::HibWriteStuck, false, Value::Time, {}, false},
    {"time-never-valid", Kind::TimeNeverValid, false, Value::Time, {}, false},
    {"date-never-valid", Kind::DateNeverValid, false, Value::Time, {}, false},
    {"calendar-tear-after", Kind::CalendarTear, false, Value::Count, {}, true},
    {"eeprom-power-loss", Kind::EepromPowerLoss, false, Value::WriteAndTime, {}, false},
    {"mosc-fails", Kind::MainOscFails, false, Value::Time, {}, false},
};

// A calendar read's record, as C's calendar functions fill it: the first
// seven int fields of a struct tm (seconds, minutes, hours, day, month,
// year since 1900, weekday).
constexpr std::size_t kCalendarRecordSize = 7 * 4;
// The most places calls to a watched function are followed back to.
constexpr std::size_t kReturnSites = 16;

std::string lower(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

std::string form(const FaultRow& row)
{
    std::string text(row.name);
    if (row.takes_block) text += ":BLOCK";
    if (row.value == Value::Count) text += "=N";
    if (row.value == Value::WriteAndTime) text += "=N[,TIME]";
    return text;
}

// "0.262144 s", "2 s": microseconds are as fine as a person reads them here.
std::string seconds(SimTime t)
{
    std::string text = fmt::format("{:.6f}", static_cast<double>(t.count()) * 1e-12);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text + " s";
}

// "N" or "N,TIME": the Nth EEPROM write, TIME into its program time.
void set_power_loss(FaultRequest& request, std::string_view value)
{
    const std::size_t comma = value.find(',');
    const auto count = whole_number(value.substr(0, comma), kMostReads);
    if (!count || *count == 0) {
        throw std::invalid_argument(fmt::format("'{}': the EEPROM write is a whole number from 1 to {}, with the time "
                                                "into it after a comma, e.g. eeprom-power-loss=2,60us",
                                                request.text, kMostReads));
    }
    request.writes = static_cast<unsigned>(*count);
    if (comma == std::string_view::npos) return;
    try {
        request.into = parse_duration(value.substr(comma + 1));
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(
            fmt::format("'{}': {} (the time into the write at which power is lost)", request.text, error.what()));
    }
}

void set_value(FaultRequest& request, const FaultRow& row, std::string_view value)
{
    if (row.value == Value::Time) {
        try {
            request.lifts_at = parse_duration(value);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(fmt::format("'{}': {} (the simulated time at which the fault lifts)",
                                                    request.text, error.what()));
        }
        return;
    }
    if (row.value == Value::WriteAndTime) return set_power_loss(request, value);
    const auto count = whole_number(value, kMostReads);
    if (!count || *count == 0) {
        throw std::invalid_argument(fmt::format("'{}': the count of HIB_CAL_DATE reads is a whole number from 1 to "
                                                "{}, e.g. {}=3",
                                                request.text, kMostReads, row.name));
    }
    request.reads = static_cast<unsigned>(*count);
}

// A block of the board that has a clock-gating (and ready) bit, by name.
const Board::Block& gated_block(Machine& machine, const FaultRequest& request)
{
    std::string names;
    for (const Board::Block& block : machine.board().blocks()) {
        if (!block.gate) continue;
        if (lower(block.model->name()) == lower(request.block)) return block;
        names += (names.empty() ? "" : ", ") + lower(block.model->name());
    }
    throw std::invalid_argument(fmt::format("'{}': the board has no block '{}' with a ready bit (blocks: {})",
                                            request.text, request.block, names));
}

// The 24-hour time and the date a tm record holds, as the console prints them.
std::string record_text(const std::vector<std::uint8_t>& bytes)
{
    const auto field = [&](std::size_t index) {
        std::int32_t value = 0;
        std::memcpy(&value, bytes.data() + 4 * index, 4);
        return value;
    };
    return fmt::format("{:02}:{:02}:{:02} {:04}-{:02}-{:02}", field(2), field(1), field(0), field(5) + 1900,
                       field(4) + 1, field(3));
}

}  // namespace

FaultRequest parse_fault(std::string_view text)
{
    FaultRequest request;
    request.text = std::string(text);
    const std::size_t at = text.find('@');
    const std::string_view function = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
    text = text.substr(0, at);
    const std::size_t equals = text.find('=');
    const std::string_view head = text.substr(0, equals);
    const std::size_t colon = head.find(':');
    const std::string name = lower(head.substr(0, colon));
    const auto row = std::ranges::find(kFaults, name, &FaultRow::name);
    if (row == std::end(kFaults)) {
        throw std::invalid_argument(fmt::format("'{}': unknown fault (faults: {})", request.text, fault_forms()));
    }
    request.kind = row->kind;
    if (colon != std::string_view::npos && !row->takes_block) {
        throw std::invalid_argument(fmt::format("'{}': {} takes no block", request.text, row->name));
    }
    if (row->takes_block && (colon == std::string_view::npos || colon + 1 == head.size())) {
        throw std::invalid_argument(
            fmt::format("'{}': {} needs a block, e.g. {}:uart0 or {}:gpion", request.text, row->name, row->name, row->name));
    }
    request.block = row->takes_block ? std::string(head.substr(colon + 1)) : std::string(row->implied_block);
    if (equals != std::string_view::npos) set_value(request, *row, text.substr(equals + 1));
    if (at != std::string_view::npos && !row->follows_calls) {
        throw std::invalid_argument(fmt::format("'{}': {} follows no function's calls", request.text, row->name));
    }
    if (at != std::string_view::npos && function.empty()) {
        throw std::invalid_argument(fmt::format("'{}': a function of the image after '@', e.g. {}@main", request.text,
                                                row->name));
    }
    request.function = std::string(function);
    return request;
}

std::string fault_forms()
{
    std::string text;
    for (const FaultRow& row : kFaults) text += (text.empty() ? "" : ", ") + form(row);
    return text;
}

// ---- Watching what the program does about a fault -------------------------------

// The program's reads of one register that a fault concerns.
struct RegisterUse {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;  // the bits the fault holds at 0
    std::uint64_t reads = 0;
    std::optional<SimTime> first{};
    std::optional<SimTime> seen{};  // the first read that showed a bit of `mask` set
    std::uint32_t first_pc = 0;
    std::uint32_t last_pc = 0;  // where the program reads it now, when it polls
    std::uint32_t seen_pc = 0;

    void take(const RegisterAccess& access)
    {
        if (access.write || access.address != address) return;
        ++reads;
        if (!first) {
            first = access.time;
            first_pc = access.pc;
        }
        last_pc = access.pc;
        if (!seen && (access.value & mask) != 0) {
            seen = access.time;
            seen_pc = access.pc;
        }
    }
};

// One call of a function of the image, as it returned.
struct CallRecord {
    SimTime returned_at;
    std::uint32_t result;
    std::uint64_t reads;     // of the fault's register during the call
    std::uint32_t clock_hz;  // the system clock when it returned
    std::optional<std::vector<std::uint8_t>> record_before;  // what its first argument pointed to
    std::optional<std::vector<std::uint8_t>> record_after;
};

// A function's result as C's int: -1 rather than 4294967295.
static std::int32_t signed_result(const CallRecord& call) { return static_cast<std::int32_t>(call.result); }


class Faults::Watch {
public:
    Watch(Machine& machine, const FaultRequest& request);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    std::string note() const;

private:
    void hold(SimTime until);
    std::uint32_t sysctl(std::uint32_t offset) const;
    std::uint32_t hib(std::uint32_t offset) const;
    void watch_calls(std::size_t record_size = 0);
    void on_entry(std::size_t record_size);
    void on_return(std::uint32_t address);
    void forget_return_sites();
    void on_access(const RegisterAccess& access);
    void start_over();

    std::string register_name(std::uint32_t address) const;
    std::string function_at(std::uint32_t pc) const;
    std::string clock_note(std::string_view event) const;
    std::string wait_note(const RegisterUse& use, std::string_view awaited) const;
    std::string absence_note() const;
    std::string tear_note() const;
    std::string power_loss_note() const;
    std::string lift_note() const;
    std::string failure_note() const;

    Machine& machine_;
    FaultRequest request_;
    const Board::Block* block_ = nullptr;
    RegisterUse use_;
    RegisterUse ready_use_;  // absent: the block's ready bit, which a program may wait for
    Machine::WatchId access_watch_ = 0;
    Machine::ResetFollowers::Id reset_follower_ = 0;

    std::string function_;  // empty: none was named; the note is of registers only
    std::vector<Machine::HookId> entry_hooks_;
    // A call in flight: where it returns to, and what it started from.
    struct PendingCall {
        std::uint32_t back;
        std::uint64_t reads_before;
        std::uint32_t argument;
        std::optional<std::vector<std::uint8_t>> record_before;
    };
    std::optional<PendingCall> pending_;
    // A hook at each address calls returned to, set at the first call from
    // there and kept: setting a hook has the engine translate the code
    // there again, and one set and removed on each of a call's million
    // returns fills the engine's code buffer (a gigabyte) between emptyings.
    std::map<std::uint32_t, Machine::HookId> return_sites_;
    std::optional<CallRecord> first_polling_;  // the first call that read the register
    std::optional<CallRecord> first_after_tear_;  // the first call that returned once the date had changed

    std::optional<SimTime> torn_at_;
    std::chrono::sys_seconds torn_to_{};
};

Faults::Watch::Watch(Machine& machine, const FaultRequest& request) : machine_(machine), request_(request)
{
    const SimTime until = request.lifts_at.value_or(kForever);
    if (request.kind == Kind::NeverReady || request.kind == Kind::Absent) block_ = &gated_block(machine, request);
    switch (request.kind) {
    case Kind::MainOscNeverReady:
        use_ = {.address = sysctl(ClockControl::kRawIntStatus), .mask = ClockControl::kMainOscPoweredUp};
        watch_calls();
        break;
    case Kind::PllNeverLocks:
        use_ = {.address = sysctl(ClockControl::kPllStatus), .mask = ClockControl::kPllLocked};
        watch_calls();
        break;
    case Kind::NeverReady:
        use_ = {.address = sysctl(SystemControl::kReadyBank + block_->gate->class_offset), .mask = 1u << block_->gate->bit};
        break;
    case Kind::Absent:
        use_ = {.address = sysctl(SystemControl::kPresentBank + block_->gate->class_offset), .mask = 1u << block_->gate->bit};
        ready_use_ = {.address = sysctl(SystemControl::kReadyBank + block_->gate->class_offset), .mask = 1u << block_->gate->bit};
        break;
    case Kind::HibWriteStuck: use_ = {.address = hib(Hibernation::kControl), .mask = Hibernation::kWriteComplete}; break;
    case Kind::TimeNeverValid: use_ = {.address = hib(Hibernation::kCalTime), .mask = Hibernation::kValid}; break;
    case Kind::DateNeverValid: use_ = {.address = hib(Hibernation::kCalDate), .mask = Hibernation::kValid}; break;
    case Kind::EepromPowerLoss:
        use_ = {.address = machine_.board().base_of(machine_.board().eeprom()) + Eeprom::kSupport,
                .mask = Eeprom::kProgramRetry | Eeprom::kEraseRetry};
        break;
    case Kind::MainOscFails: use_ = {.address = sysctl(ClockControl::kMainOscCtrl), .mask = 0}; break;
    case Kind::CalendarTear:
        use_ = {.address = hib(Hibernation::kCalDate), .mask = 0};
        watch_calls(kCalendarRecordSize);
        break;
    }
    hold(until);
    access_watch_ = machine.watch_accesses([this](const RegisterAccess& access) { on_access(access); });
    reset_follower_ = machine.on_reset([this] { start_over(); });
}

Faults::Watch::~Watch()
{
    machine_.remove_access_watch(access_watch_);
    machine_.remove_reset_follower(reset_follower_);
    for (const Machine::HookId id : entry_hooks_) machine_.remove_execute_hook(id);
    forget_return_sites();
}

// The board's test controls that make the fault.
void Faults::Watch::hold(SimTime until)
{
    switch (request_.kind) {
    case Kind::MainOscNeverReady: machine_.system_control().clock().hold_main_osc_startup(until); break;
    case Kind::PllNeverLocks: machine_.system_control().clock().hold_pll_lock(until); break;
    case Kind::NeverReady:
        machine_.system_control().hold_not_ready_until(block_->gate->class_offset, block_->gate->bit, until);
        break;
    case Kind::Absent:
        machine_.system_control().set_absent_until(block_->gate->class_offset, block_->gate->bit, until);
        break;
    case Kind::HibWriteStuck: machine_.hibernation().hold_write_complete_low(until); break;
    case Kind::TimeNeverValid: machine_.hibernation().hold_time_valid_low(until); break;
    case Kind::DateNeverValid: machine_.hibernation().hold_date_valid_low(until); break;
    case Kind::CalendarTear: machine_.hibernation().change_date_after_reads(request_.reads); break;
    case Kind::EepromPowerLoss: machine_.board().eeprom().lose_power_in_write(request_.writes, request_.into); break;
    // Its time is when the crystal fails, not when the fault lifts: a dead
    // crystal stays dead.
    case Kind::MainOscFails: machine_.system_control().clock().fail_main_osc_at(request_.lifts_at.value_or(SimTime{0})); break;
    }
}

std::uint32_t Faults::Watch::sysctl(std::uint32_t offset) const
{
    return machine_.board().base_of(machine_.system_control()) + offset;
}

std::uint32_t Faults::Watch::hib(std::uint32_t offset) const
{
    return machine_.board().base_of(machine_.hibernation()) + offset;
}

void Faults::Watch::on_access(const RegisterAccess& access)
{
    use_.take(access);
    ready_use_.take(access);
    if (request_.kind == Kind::CalendarTear && !torn_at_ && access.address == use_.address && !access.write &&
        use_.reads == request_.reads) {
        torn_at_ = access.time;
        torn_to_ = machine_.hibernation().calendar(access.time);
    }
}

// A reset starts the program again, and the fault with it: the holds are
// timed from reset and stay, the tear is armed again, and what the program
// did before is forgotten.
void Faults::Watch::start_over()
{
    use_ = {.address = use_.address, .mask = use_.mask};
    ready_use_ = {.address = ready_use_.address, .mask = ready_use_.mask};
    pending_.reset();
    first_polling_.reset();
    first_after_tear_.reset();
    torn_at_.reset();
    if (request_.kind == Kind::CalendarTear) hold(kForever);
}

// Each call of the function the fault names: what it returned, once it has.
void Faults::Watch::watch_calls(std::size_t record_size)
{
    if (request_.function.empty()) return;
    const auto entry = machine_.firmware().find(request_.function);
    if (!entry) {
        throw std::invalid_argument(
            fmt::format("'{}': the image has no function '{}'", request_.text, request_.function));
    }
    function_ = request_.function;
    entry_hooks_.push_back(machine_.on_execute(*entry, [this, record_size](Machine&) { on_entry(record_size); }));
}

void Faults::Watch::on_entry(std::size_t record_size)
{
    const std::uint32_t back = machine_.reg(Reg::LR) & ~1u;
    const std::uint32_t argument = machine_.reg(Reg::R0);
    std::optional<std::vector<std::uint8_t>> before;
    if (record_size > 0) {
        try {
            before = machine_.read_memory(argument, record_size);
        } catch (const std::out_of_range&) {  // not a record after all: nothing to compare
        }
    }
    pending_ = PendingCall{back, use_.reads, argument, std::move(before)};
    if (return_sites_.contains(back)) return;
    // A program that returns to ever new places (a corrupt link register)
    // keeps no more than a few sites.
    if (return_sites_.size() >= kReturnSites) forget_return_sites();
    return_sites_[back] = machine_.on_execute(back, [this, back](Machine&) { on_return(back); });
}

// Code at `address` is about to run: the call in flight has returned if it
// was to return there.
void Faults::Watch::on_return(std::uint32_t address)
{
    if (!pending_ || pending_->back != address) return;
    PendingCall returned = std::move(*std::exchange(pending_, std::nullopt));
    CallRecord call{machine_.now(), machine_.reg(Reg::R0), use_.reads - returned.reads_before,
                    machine_.system_control().system_clock_hz(), std::move(returned.record_before), std::nullopt};
    if (call.record_before) call.record_after = machine_.read_memory(returned.argument, call.record_before->size());
    if (!first_polling_ && call.reads > 0) first_polling_ = call;
    if (!first_after_tear_ && torn_at_) first_after_tear_ = call;
}

void Faults::Watch::forget_return_sites()
{
    for (const auto& [address, id] : return_sites_) machine_.remove_execute_hook(id);
    return_sites_.clear();
}

// ---- The notes -------------------------------------------------------------------------

std::string Faults::Watch::register_name(std::uint32_t address) const
{
    return machine_.board().bus().register_name_in_block(address);
}

// The function of the image or of the ROM stand-in that holds `pc`.
std::string Faults::Watch::function_at(std::uint32_t pc) const
{
    const bool in_rom = machine_.layout().rom.contains(pc);
    const Symbol* symbol = (in_rom ? machine_.rom() : machine_.firmware()).symbol_at(pc);
    if (!symbol) return fmt::format("the code at 0x{:08X}", pc);
    std::string_view name = symbol->demangled;
    // The stand-in's functions are its entries' names with a prefix.
    if (in_rom && name.starts_with("Rom")) name.remove_prefix(3);
    return in_rom ? fmt::format("the ROM's {}", name) : std::string(name);
}

std::string Faults::Watch::failure_note() const
{
    const auto failure = machine_.system_control().clock().main_osc_failure();
    if (!failure) return "the main oscillator has not failed: it never ran";
    if (failure->resets)
        return fmt::format("the main oscillator failed at {} and reset the board (clock validation on)",
                           seconds(failure->at));
    return fmt::format("the main oscillator failed at {}; the board runs from the precision internal oscillator",
                       seconds(failure->at));
}

std::string Faults::Watch::lift_note() const
{
    if (!request_.lifts_at) return {};
    return fmt::format(" (the fault {} at {})", machine_.now() >= *request_.lifts_at ? "lifted" : "lifts",
                       seconds(*request_.lifts_at));
}

// A bounded poll in the clock set-up: how it ended and what the program went on with.
std::string Faults::Watch::clock_note(std::string_view event) const
{
    const std::string reg = register_name(use_.address);
    if (!use_.first) return fmt::format("the firmware has not read {}", reg);
    std::string seen;
    if (use_.seen) seen = fmt::format(" ({} at {})", event, seconds(*use_.seen));
    if (!first_polling_) {
        return fmt::format("{} has read {} {} times since {}{}", function_at(use_.first_pc), reg, use_.reads,
                           seconds(*use_.first), seen);
    }
    const CallRecord& call = *first_polling_;
    return fmt::format("{} returned {} after {} reads of {}{}; the firmware went on at {}", function_, signed_result(call),
                       call.reads, reg, seen, format_hz(call.clock_hz));
}

// An unbounded poll: where the program waits, or when it saw what it waited for.
std::string Faults::Watch::wait_note(const RegisterUse& use, std::string_view awaited) const
{
    const std::string what = fmt::format("{} ({} bit {})", awaited, register_name(use.address), std::countr_zero(use.mask));
    if (!use.first) return fmt::format("the firmware has not waited for {}", what);
    if (use.seen) {
        return fmt::format("{} waited for {} from {} until it saw it at {}", function_at(use.seen_pc), what,
                           seconds(*use.first), seconds(*use.seen));
    }
    return fmt::format("{} waits for {}, polling since {}", function_at(use.last_pc), what, seconds(*use.first));
}

std::string Faults::Watch::absence_note() const
{
    const std::string name(block_->model->name());
    const std::string bit = fmt::format("{} bit {}", register_name(use_.address), std::countr_zero(use_.mask));
    std::string text;
    if (use_.seen) {
        text = fmt::format("the presence test ({}) read {} as 1 at {}", function_at(use_.seen_pc), bit,
                           seconds(*use_.seen));
    } else if (use_.first) {
        text = fmt::format("the presence test ({}) read {} as 0 at {}", function_at(use_.first_pc), bit,
                           seconds(*use_.first));
    } else {
        text = fmt::format("the firmware has not tested whether {} is there", name);
    }
    if (ready_use_.first) text += "; " + wait_note(ready_use_, name + " to be ready");
    for (unsigned index = 0; index < machine_.board().uart_count(); ++index) {
        const Uart& uart = machine_.uart(index);
        if (&uart == block_->model) text += fmt::format("; {} has sent {} bytes", name, uart.sent_bytes());
    }
    return text;
}

std::string Faults::Watch::tear_note() const
{
    const std::string reg = register_name(use_.address);
    if (!torn_at_) {
        return fmt::format("{} has been read {} of {} times: the date has not changed yet", reg, use_.reads,
                           request_.reads);
    }
    std::string text = fmt::format("the date changed to {:%Y-%m-%d %H:%M:%S} right after read {} of {} at {}",
                                   torn_to_, request_.reads, reg, seconds(*torn_at_));
    if (function_.empty()) return text;
    if (!first_after_tear_) return text + fmt::format("; {} has not returned since", function_);
    const CallRecord& call = *first_after_tear_;
    text += fmt::format("; {} returned {} at {}", function_, signed_result(call), seconds(call.returned_at));
    if (call.record_before && call.record_after) {
        text += call.record_before == call.record_after
                    ? fmt::format(" and left its record as it was ({})", record_text(*call.record_after))
                    : fmt::format(" and changed its record to {}", record_text(*call.record_after));
    }
    return text;
}

// What the power loss left, and whether the program's start-up check saw it.
std::string Faults::Watch::power_loss_note() const
{
    const auto& resets = machine_.reset_history();
    const auto lost = std::find_if(resets.begin(), resets.end(), [](const std::string& line) {
        return line.find("power loss") != std::string::npos;
    });
    if (lost == resets.end()) {
        return fmt::format("the program made fewer than {} EEPROM writes; power stayed on", request_.writes);
    }
    std::string text = lost->substr(std::string_view("reset by ").size());
    if (use_.seen) {
        return text + fmt::format("; the program read EEPROM_SUPPORT's retry bits set at {}", seconds(*use_.seen));
    }
    return text + (use_.reads == 0 ? "; the program never read EEPROM_SUPPORT"
                                   : "; the program never saw EEPROM_SUPPORT's retry bits set");
}

std::string Faults::Watch::note() const
{
    std::string text;
    switch (request_.kind) {
    case Kind::MainOscNeverReady: text = clock_note("the main oscillator powered up"); break;
    case Kind::PllNeverLocks: text = clock_note("the PLL locked"); break;
    case Kind::NeverReady: text = wait_note(use_, std::string(block_->model->name()) + " to be ready"); break;
    case Kind::Absent: text = absence_note(); break;
    case Kind::HibWriteStuck: text = wait_note(use_, "write-complete"); break;
    case Kind::TimeNeverValid: text = wait_note(use_, "a valid time"); break;
    case Kind::DateNeverValid: text = wait_note(use_, "a valid date"); break;
    case Kind::CalendarTear: return request_.text + ": " + tear_note();
    case Kind::EepromPowerLoss: return request_.text + ": " + power_loss_note();
    case Kind::MainOscFails: return request_.text + ": " + failure_note();
    }
    return request_.text + ": " + text + lift_note();
}

// ---- Faults ------------------------------------------------------------------------------

Faults::Faults(std::vector<FaultRequest> requests) : requests_(std::move(requests))
{
    for (std::size_t i = 0; i < requests_.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (requests_[i].kind == requests_[j].kind && lower(requests_[i].block) == lower(requests_[j].block)) {
                throw std::invalid_argument(
                    fmt::format("'{}': the same fault as '{}' given before", requests_[i].text, requests_[j].text));
            }
        }
    }
}

Faults::~Faults()
{
    if (machine_) machine_->remove_stop_notes(notes_id_);
}

void Faults::apply(Machine& machine)
{
    if (machine_) throw std::logic_error("the faults are applied already");
    for (const FaultRequest& request : requests_) watches_.push_back(std::make_unique<Watch>(machine, request));
    machine_ = &machine;
    if (!requests_.empty()) notes_id_ = machine.add_stop_notes([this] { return notes(); });
}

std::vector<std::string> Faults::notes() const
{
    std::vector<std::string> lines;
    for (const auto& watch : watches_) lines.push_back(watch->note());
    return lines;
}

}  // namespace sim
