#pragma once
// The keys a vrisk process holds down at this moment, on a page it shares
// with its keeper (a second vrisk process that lets go of them should the
// first end without doing so). The back end writes the page before every
// press and after every release; the keeper reads it only once its parent
// has gone. One writer, a reader that reads after the writer has gone: no
// lock, plain atomic loads and stores, no system call per key.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrisk::host::key_keeper {

// Which back end wrote the page: the keeper lets go of the keys with that
// back end's routine.
enum class Desktop : std::uint32_t { Unset = 0, X11 = 1, Windows = 2, Wlroots = 3, Kde = 4, Gnome = 5 };

// A key as its back end records it: an X11 keycode, a Windows virtual key
// with its extended bit, an evdev code. Never 0, which marks a free slot.
using KeyRecord = std::uint32_t;

// A change the back end made for the occasion and undoes when it is done
// (on X11 a keysym bound to a spare keycode): what and to what. `code` is
// never 0.
struct Binding {
    std::uint32_t code = 0;
    std::uint32_t value = 0;
    bool operator==(const Binding&) const = default;
};

inline constexpr std::size_t kKeySlots = 128;
inline constexpr std::size_t kBindingSlots = 256;

// The page as both processes see it: one program, one layout.
struct Page {
    std::uint32_t magic;
    std::uint32_t size;
    std::uint32_t desktop;
    // 1: the writer has let go of every key and undone every binding, and is ending.
    std::uint32_t allUp;
    // Back end's own: the X11 input device that typed.
    std::uint32_t device;
    std::uint32_t reserved[3];
    std::uint32_t keys[kKeySlots];
    std::uint32_t bindings[kBindingSlots][2];
};

// Shared memory comes in whole pages.
inline constexpr std::size_t kPageBytes = 4096;
static_assert(sizeof(Page) <= kPageBytes);

// A view of a page: the writer's side and the reader's.
class KeptKeys {
public:
    // `page` is kPageBytes of zeroed memory, suitably aligned, that outlives
    // the view. `Format` makes it a page of this back end's.
    explicit KeptKeys(void* page) : page_(static_cast<Page*>(page)) {}
    void Format(Desktop desktop);

    // --- the writer: the back end, before a press and after a release ---

    // Before the key goes down. Throws host::Error when every slot is taken:
    // a key that would not be let go of is better not pressed.
    void Hold(KeyRecord key);
    // After the key has come up; nothing when it was not held.
    void Release(KeyRecord key);
    // Before the binding reaches the system, and after it has been undone.
    // Throws host::Error when every slot is taken.
    void Bind(Binding binding);
    void Unbind(Binding binding);
    void SetDevice(std::uint32_t device);
    // Once nothing is held or bound any more, at the end: the keeper ends
    // without touching anything.
    void SayAllUp();

    // --- the reader: the keeper, once the writer has gone ---

    // Whether the memory is a page that `Format` made.
    bool Valid() const;
    Desktop desktop() const;
    std::uint32_t device() const;
    bool AllUp() const;
    std::vector<KeyRecord> Held() const;
    std::vector<Binding> Bindings() const;
    // Nothing held and nothing bound.
    bool Empty() const;

private:
    Page* page_;
    // The writer's own: no slot at or past these was ever taken, so a key
    // looks at the few slots a run uses, not at all of them.
    std::size_t keysUsed_ = 0;
    std::size_t bindingsUsed_ = 0;
};

}  // namespace vrisk::host::key_keeper
