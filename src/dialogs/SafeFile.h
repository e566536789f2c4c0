#pragma once
// Replacing a file's contents so that a crash or a full disk never leaves a truncated file:
// the new contents go into a temporary file in the same folder, which is flushed to disk and
// then renamed over the old file in one step.

#include <filesystem>
#include <span>
#include <string>

namespace zentova::dialogs {

// Writes `bytes` to `file` safely. Returns false (and leaves any old file untouched) when
// the folder is not writable, the disk is full or the rename fails; `error` then says why.
bool WriteFileSafely(const std::filesystem::path& file, std::span<const char> bytes, std::string* error = nullptr);

// The user's data folder: $XDG_DATA_HOME when it is set to an absolute path, otherwise
// $HOME/.local/share.
std::filesystem::path UserDataFolder();

}  // namespace zentova::dialogs
