// A map from pointers to values kept in one array and probed linearly from
// the pointer's hash: a lookup reads a slot or two of a short array, with no
// node to follow and nothing to divide. Null is no key. Emptied, it keeps its
// room; entries are dropped together, by EraseIf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <typename K, typename V>
class PointerMap {
public:
    struct Slot {
        const K* key = nullptr;
        V value{};
    };

    template <typename S>
    class Iterator {
    public:
        Iterator(S* slot, S* end) : slot_(slot), end_(end) { Skip(); }
        S& operator*() const { return *slot_; }
        S* operator->() const { return slot_; }
        Iterator& operator++() {
            ++slot_;
            Skip();
            return *this;
        }
        bool operator==(const Iterator& o) const { return slot_ == o.slot_; }

    private:
        void Skip() {
            while (slot_ != end_ && !slot_->key) ++slot_;
        }
        S* slot_;
        S* end_;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        if (size_ == 0) return;
        for (Slot& s : slots_) s = Slot{};
        size_ = 0;
    }

    Iterator<Slot> begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
    Iterator<Slot> end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
    Iterator<const Slot> begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    Iterator<const Slot> end() const {
        return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
    }

    V* Find(const K* key) {
        return const_cast<V*>(static_cast<const PointerMap*>(this)->Find(key));
    }
    const V* Find(const K* key) const {
        if (size_ == 0 || !key) return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.key == key) return &s.value;
            if (!s.key) return nullptr;
        }
    }
    bool Contains(const K* key) const { return Find(key) != nullptr; }

    // The key's value, made with its default when the key is new (the second
    // is true then). The key must not be null.
    std::pair<V*, bool> Emplace(const K* key) {
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        size_t i = Home(key);
        for (; slots_[i].key; i = (i + 1) & mask_)
            if (slots_[i].key == key) return {&slots_[i].value, false};
        slots_[i].key = key;
        ++size_;
        return {&slots_[i].value, true};
    }

    // Drops every entry for which `drop(key, value)` holds.
    template <typename F>
    void EraseIf(F drop) {
        size_t kept = 0;
        bool dropped = false;
        for (Slot& s : slots_) {
            if (!s.key) continue;
            if (drop(s.key, s.value)) {
                s.key = nullptr;
                dropped = true;
            } else {
                ++kept;
            }
        }
        // The probe runs that led past a dropped slot are laid again.
        if (dropped) Rehash(slots_.size(), kept);
    }

private:
    size_t Home(const K* key) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >>
                                   shift_);
    }
    void Grow() { Rehash(slots_.empty() ? 16 : slots_.size() * 2, size_); }
    // Lays the entries again in `capacity` slots (a power of two).
    void Rehash(size_t capacity, size_t count) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        mask_ = capacity - 1;
        shift_ = 64;
        for (size_t c = capacity; c > 1; c >>= 1) --shift_;
        size_ = count;
        for (Slot& s : old) {
            if (!s.key) continue;
            size_t i = Home(s.key);
            while (slots_[i].key) i = (i + 1) & mask_;
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
    size_t mask_ = 0;
    int shift_ = 64;
};
