#pragma once
// The device's own secret for the software enclave: 32 random bytes in a file
// readable only by its owner, kept apart from every key file. Whoever holds a
// key blob but not this file cannot use the key; a blob made under another
// device's secret does not open here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvik::platform {

class DeviceSecret {
 public:
  static constexpr size_t kSize = 32;

  explicit DeviceSecret(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The secret, or none when the file is missing or unreadable (error says why).
  std::optional<std::vector<uint8_t>> read(std::string& error) const;

  // The secret, creating it (file 0600, new directories 0700) when missing.
  // Two processes creating it at once agree on one secret.
  std::optional<std::vector<uint8_t>> readOrCreate(std::string& error) const;

 private:
  std::string path_;
};

}  // namespace orvik::platform
