#include "helper/screen/WebAddress.h"

#include <cctype>

#include "support/Text.h"

namespace orvik::WebAddress {

std::optional<std::string> scheme(const std::string& address) {
  auto colon = address.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(address[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  return support::lowercased(address.substr(0, colon));
}

std::optional<std::string> page(const std::string& address) {
  auto s = scheme(address);
  if (!s || (*s != "http" && *s != "https")) return std::nullopt;
  return support::characterPrefix(address, kMaxPageCharacters);
}

std::optional<std::string> host(const std::string& address) {
  auto s = scheme(address);
  if (!s) return std::nullopt;
  size_t start = s->size() + 1;
  if (address.compare(start, 2, "//") != 0) return std::nullopt;
  start += 2;
  size_t end = address.find_first_of("/?#", start);
  std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string result;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    result = authority.substr(1, close - 1);
  } else {
    result = authority.substr(0, authority.find(':'));
  }
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace orvik::WebAddress
