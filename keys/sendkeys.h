#pragma once
// Keystroke sending: key events, the key string language, and finding and
// activating target windows by title.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "host/exit_status.h"
#include "host/types.h"

namespace vrisk {

class KeyOutput;

inline constexpr VirtualKey kVkShift = 0x10;
inline constexpr VirtualKey kVkControl = 0x11;
inline constexpr VirtualKey kVkAlt = 0x12;
inline constexpr VirtualKey kVkEnter = 0x0D;
inline constexpr VirtualKey kVkNumLock = 0x90;

// Modifier bits in the high byte of a KeyCode.
inline constexpr std::uint8_t kCodeShift = 1;
inline constexpr std::uint8_t kCodeControl = 2;
inline constexpr std::uint8_t kCodeAlt = 4;

// While Control or Alt is held by a prefix, drop Shift from a character's key
// code, so "$S" is Control+S. On at start; "os+" / "os-".
extern bool FixCase;

// Thrown before a key event that must not go out: the rest of the key string
// is not sent. The message says why.
class KeysStopped : public std::runtime_error {
public:
    // The focus left the target; the program is being stopped; the system
    // refused the keys (a target with higher rights).
    enum class Reason { LostFocus, Closing, Blocked };
    KeysStopped(Reason reason, const std::string& message) : std::runtime_error(message), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// What a SendKeys call asks of its caller as it goes.
class KeyWatch {
public:
    virtual ~KeyWatch() = default;
    // Before every key that goes down (a key the call lets go of is never
    // stopped); throws KeysStopped when no more keys may go out.
    virtual void BeforeKeyEvent() = 0;
    // Before a "SendKeys" box with `text`: true when it is to be shown; false
    // when the watch has put the text where it goes instead (boxes are off),
    // and the keys go on at once.
    virtual bool BeforeBox(const std::string& text) = 0;
    // After a "SendKeys" box has been answered, before the keys go on.
    virtual void AfterBox() = 0;
};

// A key this call has down and not yet released: a virtual key, or (unicode
// set) a Unicode character event.
struct HeldKey {
    VirtualKey vk = 0;
    std::uint8_t scan = 0;
    bool extended = false;
    char32_t unicode = 0;
};

// Per-call state of one SendKeys.
struct KeySendState {
    bool shiftHeld = false;
    bool controlHeld = false;
    bool altHeld = false;
    bool inGroup = false;
    bool pumpInput = true;
    KeyWatch* watch = nullptr;
    // Where the keys go: null for the host's keyboard (HostKeys), else the
    // console mode's keys the call started with.
    KeyOutput* output = nullptr;
    // The keys this call has down, in the order they went down, so that none
    // outlives the call however it ends.
    std::vector<HeldKey> down;
    // The keys of {NAME DOWN}, in the order they went down: each stays down
    // until its {NAME UP} or the end of the key string. A modifier among them
    // is neither pressed nor let go by prefixes and characters meanwhile.
    std::vector<HeldKey> heldByName;
    // Set while the held keys are being let go after a stop: nothing is checked.
    bool releasing = false;
    // When the next event is due (precise clock), its pause's last stretch
    // still to wait; 0 for none.
    std::uint64_t nextEventUs = 0;
    // How long the focus guard's looks have lately taken (µs): the pause
    // ends early enough for the next one.
    std::uint64_t lookUs = 0;
};

// The rest of the pause after the call's last event: a key string's pause
// runs to its end also after the string's last key.
void FinishKeys(KeySendState& state);

// Whether a virtual key is sent with the extended-key flag.
bool ExtendedKeySet(VirtualKey vk);

// --- key events ---
void PostKeyEvent(KeySendState& state, VirtualKey vk, std::uint8_t scan, std::uint32_t flags);
// A Unicode character event, down or up, with the pause and the pump after it.
void PostUnicodeEvent(KeySendState& state, char32_t character, bool keyUp);
// `extended`: with the extended flag even where ExtendedKeySet has not the key.
void PressKey(KeySendState& state, VirtualKey vk, std::uint16_t count, bool withRelease, bool extended = false);
void ReleaseModifier(KeySendState& state, VirtualKey vk);
// Shift, Control or Alt down for a prefix or a key code's modifier bits;
// nothing when {NAME DOWN} holds it already.
void PressModifier(KeySendState& state, VirtualKey vk);
void SendKeyCode(KeySendState& state, KeyCode code, std::uint16_t count, bool withRelease, bool extended = false);
void ReleaseHeldModifiers(KeySendState& state);

// {NAME DOWN}: the key of `code` goes down as SendKeyCode presses it (with
// the modifiers its code asks for around it), and stays down.
void HoldKeyCode(KeySendState& state, KeyCode code, bool extended);
// {NAME DOWN} of a character the layout has no key for: its Unicode event.
void HoldUnicode(KeySendState& state, char32_t character);
// {NAME UP}: the key comes up, whether this call pressed it or not (a key
// another program left stuck).
void LetKeyUp(KeySendState& state, VirtualKey vk, bool extended);
void LetUnicodeUp(KeySendState& state, char32_t character);
// Lets go of the keys of {NAME DOWN} still down, in the order they went down.
void ReleaseKeysHeldByName(KeySendState& state);

// Around a "SendKeys" box: every key the call has down goes up, in the order
// ReleaseEverything lets go of them; returned in the order they went down,
// for PressAgain after the box.
std::vector<HeldKey> LetGoForAWhile(KeySendState& state);
void PressAgain(KeySendState& state, const std::vector<HeldKey>& keys);

// Lets go of every key the call has down: keys down for a moment first (the
// last one first), then the prefixes' Shift, Control and Alt, then the keys of
// {NAME DOWN} in the order they went down. Nothing is checked: a key left
// down would stay down for the user's whole desktop.
void ReleaseEverything(KeySendState& state);

// --- key string language ---
struct KeyName {
    const char* name;
    VirtualKey vk;
    // Sent with the extended flag even where its virtual key alone is not
    // (the numpad's Enter).
    bool extended = false;
};
// The named keys of "{NAME}", sorted by byte value of the name.
extern const KeyName KeyNameTable[98];

// The key a name stands for: a name of KeyNameTable, or "VKnn", the virtual
// key with the hexadecimal number nn (01 to FE). The extended flag is the
// table's or ExtendedKeySet's. Nothing for any other name; no box.
std::optional<NamedKey> FindKeyName(const std::string& name);

// FindKeyName, or nothing after showing the "Invalid Key Name" box (through
// `state`, when given: see ShowSendKeysMessage).
std::optional<NamedKey> KeyOfName(const std::string& name, KeySendState* state = nullptr);

// Sends a key string. True when the whole string was walked; false for an empty
// string or an unclosed brace. A repeat count that is not an integer, or not
// 0 to 65535, throws host::ConvertError; `watch` may stop the call with
// KeysStopped. However it ends, no key pressed by this call stays down.
bool SendKeys(const std::string& keys, bool pumpInput, KeyWatch* watch = nullptr);

// --- typing a text ---
// A text to type, piece after piece: whole characters of UTF-8 that was
// checked to be text (no bytes that are no characters, no control
// characters but tab, line feed and carriage return).
class TextPieces {
public:
    virtual ~TextPieces() = default;
    // The next piece into `piece`; false at the text's end. May throw
    // host::Error: a read that failed, a file that is no text any more.
    virtual bool Next(std::string& piece) = 0;
};

// Types a text character by character, each as itself: no character has a
// meaning. A line break (line feed, carriage return, or the two together)
// is Enter and a tab is Tab; every other character goes as a key string
// types it, with the same pause, watch and boxes, and one that nothing can
// type gets a "SendKeys" box naming it and is skipped. However it ends, no
// key stays down; the console mode it starts in holds to its end.
void SendText(TextPieces& text, bool pumpInput, KeyWatch* watch = nullptr);

// The named key's virtual key, or 0xFFFF after showing the "Invalid Key Name"
// box, as KeyOfName.
std::uint16_t StringToVKey(const std::string& name, KeySendState* state = nullptr);

// The exit status a "SendKeys" box earns: Malformed for a key string that is
// not one (an unknown key name, No Close, bytes that are no characters),
// Failed for one the layout cannot type.
host::ExitStatus StatusOfBox(const std::string& text);

// A box captioned "SendKeys", owned by no window; returns when OK is pressed.
// With the state of a SendKeys call, no key stays held while it waits (the
// prefixes' modifiers, the keys of {NAME DOWN}): they are released first and
// pressed again after OK, and the call's watch hears of the box (and may keep
// it from showing).
void ShowSendKeysMessage(const std::string& text, KeySendState* state = nullptr);

// --- window activation by title ---
// How long an activation message may wait for its target: one that does not
// answer in time (hung, say) counts as a failed activation.
inline constexpr std::uint32_t kActivationTimeoutMs = 2000;

// The window found by the last search; 0 when nothing was found.
extern WindowId FoundWindow;

// A search for the target that could not be answered with a window or
// none: the run reports it as it is, with the exit status it earns, and
// `details` (a listing) on lines of their own after the message.
class TargetError : public host::Error {
public:
    TargetError(host::ExitStatus status, const std::string& message, std::vector<std::string> details = {})
        : host::Error(message), status_(status), details_(std::move(details)) {}
    host::ExitStatus status() const { return status_; }
    const std::vector<std::string>& details() const { return details_; }

private:
    host::ExitStatus status_;
    std::vector<std::string> details_;
};

// The desktop could not say which windows there are (its window list failed,
// its server stopped answering): not the same as no window matching, so
// never answered as "not found". The message names the host's cause.
class WindowListError : public TargetError {
public:
    explicit WindowListError(const std::string& cause)
        : TargetError(host::ExitStatus::Unreachable, "couldn't list the windows: " + cause) {}
};

// The target is the window whose title is `name`, or else the first whose
// title contains it; with criteria ("m" items, keys/target_criteria.h) only
// a window that meets them all, and an empty name then stands for any
// title. With RefuseGuess more than one such window is an error (the exact
// titles counting first, as above). An empty name and no criteria find no
// window. Throws WindowListError when the search could not be made, and
// TargetError for a guess refused, FoundWindow 0 either way.
void FindTargetWindow(const std::string& name);
// False when no window matches or the one found could not be activated
// (restored); FoundWindow tells which. A search that could not be answered
// throws as FindTargetWindow does.
bool AppActivateContains(const std::string& name);
bool appRestoreContains(const std::string& name);

// "ou+": an activation that finds more than one window fails, naming each,
// instead of taking the first. Off at start ("ou-"), as before the option.
extern bool RefuseGuess;

}  // namespace vrisk
