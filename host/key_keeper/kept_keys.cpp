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

void KeptKeys::Format(Desktop desktop) {
    Store(page_->desktop, static_cast<std::uint32_t>(desktop));
    Store(page_->size, static_cast<std::uint32_t>(sizeof(Page)));
    Store(page_->magic, kMagic);
}

void KeptKeys::Hold(KeyRecord key) {
    std::uint32_t* free = nullptr;
    for (std::uint32_t& slot : page_->keys) {
        const std::uint32_t held = Load(slot);
        if (held == key) return;
        if (held == 0 && free == nullptr) free = &slot;
    }
    if (free == nullptr) throw Error("too many keys held down at once");
    // Not "all up" any more: a run can start again after a normal end was
    // announced (the window's Send It after a go run's keys).
    Store(page_->allUp, 0);
    Store(*free, key);
}

void KeptKeys::Release(KeyRecord key) {
    for (std::uint32_t& slot : page_->keys)
        if (Load(slot) == key) Store(slot, 0);
}

void KeptKeys::Bind(Binding binding) {
    std::uint32_t(*free)[2] = nullptr;
    for (auto& slot : page_->bindings) {
        const std::uint32_t code = Load(slot[0]);
        if (code == binding.code && Load(slot[1]) == binding.value) return;
        if (code == 0 && free == nullptr) free = &slot;
    }
    if (free == nullptr) throw Error("too many keys bound at once");
    Store(page_->allUp, 0);
    // The value first: a slot with a code is whole.
    Store((*free)[1], binding.value);
    Store((*free)[0], binding.code);
}

void KeptKeys::Unbind(Binding binding) {
    for (auto& slot : page_->bindings)
        if (Load(slot[0]) == binding.code && Load(slot[1]) == binding.value) Store(slot[0], 0);
}

void KeptKeys::SetDevice(std::uint32_t device) { Store(page_->device, device); }

void KeptKeys::SayAllUp() {
    if (Empty()) Store(page_->allUp, 1);
}

bool KeptKeys::Valid() const {
    return Load(page_->magic) == kMagic && Load(page_->size) == sizeof(Page);
}

Desktop KeptKeys::desktop() const { return static_cast<Desktop>(Load(page_->desktop)); }

std::uint32_t KeptKeys::device() const { return Load(page_->device); }

bool KeptKeys::AllUp() const { return Load(page_->allUp) == 1; }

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
