// A model's state, saved and restored: every model lists the fields that make
// its state once (`fields(f)`, f called with them in one order), and the same
// list writes them out and reads them back. What configures a model (its
// name, its settings, the wiring the board made, test holds) is not state:
// a state is restored into a model built the same way.
//
// Fields are values whose bytes are their state (integers, times, plain
// structs), standard containers of them, other models (their own state in
// place), and objects that list fields of their own.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace sim {

// A saved state that does not fit the model it is restored into.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateWriter;
class StateReader;

// What a model offers: its state out, and back in.
class SavesState {
public:
    virtual ~SavesState() = default;
    virtual void save(StateWriter& out) const = 0;
    virtual void restore(StateReader& in) = 0;
};

class StateWriter {
public:
    template <class... T>
    void operator()(const T&... values)
    {
        (put(values), ...);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    template <class T>
    void put(const T& value)
    {
        if constexpr (std::is_base_of_v<SavesState, T>) {
            value.save(*this);
        } else if constexpr (requires(T& t) { t.fields(*this); }) {
            const_cast<T&>(value).fields(*this);
        } else if constexpr (std::is_trivially_copyable_v<T>) {
            const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
            bytes_.insert(bytes_.end(), raw, raw + sizeof value);
        } else if constexpr (requires { value.has_value(); *value; }) {
            put(value.has_value());
            if (value) put(*value);
        } else {
            put(static_cast<std::uint64_t>(value.size()));
            for (const auto& element : value) put(element);
        }
    }

    std::vector<std::uint8_t> bytes_;
};

class StateReader {
public:
    explicit StateReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // The reader keeps a view of the bytes: they must outlive it.
    explicit StateReader(std::vector<std::uint8_t>&&) = delete;

    template <class... T>
    void operator()(T&... values)
    {
        (get(values), ...);
    }
    // Every byte was read: a state longer than the model's is refused too.
    void finish() const
    {
        if (at_ != bytes_.size()) throw StateError("the saved state is longer than the model's");
    }

private:
    template <class T>
    void get(T& value)
    {
        if constexpr (std::is_base_of_v<SavesState, T>) {
            value.restore(*this);
        } else if constexpr (requires(T& t) { t.fields(*this); }) {
            value.fields(*this);
        } else if constexpr (std::is_trivially_copyable_v<T>) {
            take(&value, sizeof value);
        } else if constexpr (requires { value.has_value(); *value; }) {
            bool present = false;
            get(present);
            value.reset();
            if (present) get(value.emplace());
        } else if constexpr (requires { value.resize(0); }) {
            std::uint64_t size = 0;
            get(size);
            if (size > bytes_.size() - at_) throw StateError("the saved state is cut short");
            value.clear();
            value.resize(static_cast<std::size_t>(size));
            for (auto& element : value) get(element);
        } else {
            std::uint64_t size = 0;
            get(size);
            if (size != value.size()) throw StateError("the saved state has another number of elements");
            for (auto& element : value) get(element);
        }
    }
    void take(void* out, std::size_t size)
    {
        if (size > bytes_.size() - at_) throw StateError("the saved state is cut short");
        std::memcpy(out, bytes_.data() + at_, size);
        at_ += size;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace sim
