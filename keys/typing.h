#pragma once
// What the key string language and the typing of a text share: telling the
// host, once for a stretch of keys, which characters it may have to send as
// Unicode events and which named keys it may press; and typing one
// character as itself.

#include <cstdint>
#include <string>
#include <vector>

#include "host/types.h"
#include "keys/key_output.h"
#include "keys/sendkeys.h"

namespace vrisk {

// From its making until it goes, however the stretch ends: the output has
// been told of every character among `characters` it has no key for and
// types as a Unicode event, and of `keys`.
class PreparedKeys {
public:
    PreparedKeys(KeyOutput& output, const std::u32string& characters, std::vector<NamedKey> keys);
    ~PreparedKeys();
    PreparedKeys(const PreparedKeys&) = delete;
    PreparedKeys& operator=(const PreparedKeys&) = delete;

private:
    KeyOutput& output_;
    bool begun_ = false;
};

// A character as itself, `count` times: its key on the layout (a dead key
// with Space after it), or, where the output types it so, a Unicode
// character event. False when neither can type it; nothing was sent then.
bool TypeCharacter(KeySendState& state, char32_t ch, std::uint16_t count);

}  // namespace vrisk
