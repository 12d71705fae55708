#pragma once
// The two pieces of a web page address the privacy rules look at.
#include <cstddef>
#include <optional>
#include <string>

namespace orvik::WebAddress {

// Page addresses are reported up to this many characters.
inline constexpr size_t kMaxPageCharacters = 2000;

// The address of a web page as it is reported: an http or https address,
// cut to kMaxPageCharacters; none for any other scheme.
std::optional<std::string> page(const std::string& address);

// The scheme, lower-cased; none when the text does not start with one.
std::optional<std::string> scheme(const std::string& address);

// The host of an address with an authority part ("scheme://host/..."),
// without user information or port; none when there is no host.
std::optional<std::string> host(const std::string& address);

}  // namespace orvik::WebAddress
