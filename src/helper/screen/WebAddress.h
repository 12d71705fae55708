#pragma once
// The two pieces of a web page address the privacy rules look at.
#include <optional>
#include <string>

namespace orvik::WebAddress {

// The scheme, lower-cased; none when the text does not start with one.
std::optional<std::string> scheme(const std::string& address);

// The host of an address with an authority part ("scheme://host/..."),
// without user information or port; none when there is no host.
std::optional<std::string> host(const std::string& address);

}  // namespace orvik::WebAddress
