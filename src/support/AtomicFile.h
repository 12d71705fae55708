#pragma once
// Whole-file replacement that a crash cannot leave half done: the bytes go to
// a fresh file beside the target, are flushed to disk, and the file is renamed
// over the target. Readers see the old content or the new, never a mix.
#include <cstdint>
#include <span>
#include <string>

namespace orvik::support {

// Writes `bytes` to `path` with permissions `fileMode` from the moment the
// file exists. Missing parent directories are created with `directoryMode`
// (existing ones are left as they are). Returns false with a message on
// failure, leaving any previous file at `path` untouched.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, unsigned fileMode,
                         unsigned directoryMode, std::string& error);

// Creates the missing directories above `path` with `directoryMode`, as the
// write above does. Returns false with a message when one cannot be made.
bool makeParentDirectories(const std::string& path, unsigned directoryMode, std::string& error);

}  // namespace orvik::support
