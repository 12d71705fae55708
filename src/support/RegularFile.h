#pragma once
// Reading a small file that must be a plain file: opened without following a
// symlink and without blocking (a FIFO planted at the path would otherwise
// hang the open), then checked to be a regular file before any read.
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::support {

enum class RegularFileRead { read, missing, tooLarge, refused };

// `missing`: nothing at `path`. `tooLarge`: a regular file of more than
// `maximumSize` bytes (not read). `refused`: something that is not a regular
// file (a directory, FIFO, device, socket, symlink) or a read error; `error`
// says which.
RegularFileRead readRegularFile(const std::string& path, size_t maximumSize, std::vector<uint8_t>& bytes,
                                std::string& error);

}  // namespace orvik::support
