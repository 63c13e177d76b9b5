#pragma once
// The token the remote-desktop portal gives for the user's consent, kept so
// that later runs need not ask again: one file in $XDG_STATE_HOME/vrisk/
// (~/.local/state/vrisk/), readable by its owner alone, as it lets any
// program that has it type into the desktop.

#include <optional>
#include <string>

namespace vrisk::host::gnome {

// Where the token is kept: $XDG_STATE_HOME/vrisk/<name>, else
// $HOME/.local/state/vrisk/<name>; empty when neither is set (absolute).
std::string RestoreTokenPath(const std::string& name);

// The token kept at `path`; nullopt when there is none (or it cannot be
// read, or it is not ours alone: a token others could read is not used).
std::optional<std::string> ReadRestoreToken(const std::string& path);

// Keeps `token` at `path` with mode 0600, its directory made (0700) where
// missing; the old token is replaced whole, never left half written.
// Throws host::Error saying why it could not.
void StoreRestoreToken(const std::string& path, const std::string& token);

// Removes the token (one the portal no longer takes); none is no error.
void ForgetRestoreToken(const std::string& path) noexcept;

}  // namespace vrisk::host::gnome
