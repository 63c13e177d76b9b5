/*
 * Gives the shared page its meaning through atomic loads and stores alone. Format marks the page
 * as valid, the writer's Hold, Release, Bind and Unbind fill and empty slots, and SayAllUp sets
 * the flag last. The reader's methods (Valid, Held, Bindings, Empty, AllUp) read the page once the
 * writer has gone. A slot is free when its key or code is 0, so zeroed memory starts out empty.
 */
#include "host/key_keeper/kept_keys.h"

#include <atomic>

#include "host/errors.h"

namespace vrisk::host::key_keeper {
namespace {

constexpr std::uint32_t kMagic = 0x6b65704bu;  // "Kpek"

// Stores that reach the page before the system call that follows them (the
// press), and loads of what another process stored.
std::uint32_t Load(const std::uint32_t& word) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word)).load(std::memory_order_acquire);
}

void Store(std::uint32_t& word, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}

}  // namespace

// Magic is stored last, so a reader whose acquire load finds it also sees the desktop and size
// stored before it.
void KeptKeys::Format(Desktop desktop) {
    Store(page_->desktop, static_cast<std::uint32_t>(desktop));
    Store(page_->size, static_cast<std::uint32_t>(sizeof(Page)));
    Store(page_->magic, kMagic);
}

// Reuses the first zeroed slot below keysUsed_, or else extends the count. Example: slots {5, 0,
// 7} with keysUsed_ 3 and Hold(9) stores 9 in slot 1, while Hold(7) changes nothing.
void KeptKeys::Hold(KeyRecord key) {
    std::size_t free = kKeySlots;
    for (std::size_t i = 0; i < keysUsed_; ++i) {
        const std::uint32_t held = Load(page_->keys[i]);
        if (held == key) return;
        if (held == 0 && free == kKeySlots) free = i;
    }
    if (free == kKeySlots) {
        if (keysUsed_ == kKeySlots) throw Error("too many keys held down at once");
        free = keysUsed_++;
    }
    // Not "all up" any more: a run can start again after a normal end was
    // announced (the window's Send It after a go run's keys).
    Store(page_->allUp, 0);
    Store(page_->keys[free], key);
}

// keysUsed_ never shrinks, so a freed slot is taken again by Hold's search for a zeroed slot.
void KeptKeys::Release(KeyRecord key) {
    for (std::size_t i = 0; i < keysUsed_; ++i)
        if (Load(page_->keys[i]) == key) Store(page_->keys[i], 0);
}

void KeptKeys::Bind(Binding binding) {
    std::size_t free = kBindingSlots;
    for (std::size_t i = 0; i < bindingsUsed_; ++i) {
        const std::uint32_t code = Load(page_->bindings[i][0]);
        if (code == binding.code && Load(page_->bindings[i][1]) == binding.value) return;
        if (code == 0 && free == kBindingSlots) free = i;
    }
    if (free == kBindingSlots) {
        if (bindingsUsed_ == kBindingSlots) throw Error("too many keys bound at once");
        free = bindingsUsed_++;
    }
    Store(page_->allUp, 0);
    // The value first: a slot with a code is whole.
    Store(page_->bindings[free][1], binding.value);
    Store(page_->bindings[free][0], binding.code);
}

// Only the code is zeroed; the stale value is never read, since Bindings reads a value only beside
// a nonzero code.
void KeptKeys::Unbind(Binding binding) {
    for (std::size_t i = 0; i < bindingsUsed_; ++i)
        if (Load(page_->bindings[i][0]) == binding.code && Load(page_->bindings[i][1]) == binding.value)
            Store(page_->bindings[i][0], 0);
}

void KeptKeys::SetDevice(std::uint32_t device) { Store(page_->device, device); }

// While anything is still held or bound, allUp stays 0 and the keeper lets go of what remains.
void KeptKeys::SayAllUp() {
    if (Empty()) Store(page_->allUp, 1);
}

bool KeptKeys::Valid() const {
    return Load(page_->magic) == kMagic && Load(page_->size) == sizeof(Page);
}

Desktop KeptKeys::desktop() const { return static_cast<Desktop>(Load(page_->desktop)); }

std::uint32_t KeptKeys::device() const { return Load(page_->device); }

bool KeptKeys::AllUp() const { return Load(page_->allUp) == 1; }

// Scans every slot, because keysUsed_ belongs to the writer's view and a reader's own count is 0.
std::vector<KeyRecord> KeptKeys::Held() const {
    std::vector<KeyRecord> held;
    for (const std::uint32_t& slot : page_->keys)
        if (const std::uint32_t key = Load(slot); key != 0) held.push_back(key);
    return held;
}

std::vector<Binding> KeptKeys::Bindings() const {
    std::vector<Binding> bindings;
    for (const auto& slot : page_->bindings)
        if (const std::uint32_t code = Load(slot[0]); code != 0) bindings.push_back(Binding{code, Load(slot[1])});
    return bindings;
}

bool KeptKeys::Empty() const { return Held().empty() && Bindings().empty(); }

}  // namespace vrisk::host::key_keeper
