#pragma once
// The text field the user had focused when the screen was captured,
// remembered under a random token, and the proof that it is still the same,
// unchanged field when the token comes back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "helper/screen/FrontWindow.h"
#include "platform/AXValue.h"

namespace orvik::Target {

struct Insertion {
  std::array<uint8_t, 32> value;  // SHA-256 of the field's "AXValue" in UTF-8
  platform::AXRange range;        // its "AXSelectedTextRange"
};

struct Snapshot {
  std::string token;  // upper-case UUID text
  pid_t pid = 0;
  platform::AXElement window;
  platform::AXElement field;
  std::optional<std::string> url;
  bool browser = false;
  std::optional<Insertion> insertion;
};

// The one remembered target. Main thread only.
std::optional<Snapshot>& captured();

// Remembers the application's focused field; returns its token, or none
// (secure input, no window, no or a password field, a browser page without
// an address).
std::optional<std::string> remember(pid_t pid, const FrontWindow& window, const std::optional<std::string>& url,
                                    bool browser);

// The snapshot when `token` is the remembered one and the same application,
// window, page and focused field are in front.
std::optional<Snapshot> matching(const std::string& token);

// The remembered field when it is safe to insert into it now: matching, and
// its text and selection unchanged.
std::optional<platform::AXElement> field(const std::string& token);

// The remembered pid when the selection may be read from it now.
std::optional<pid_t> selectionPID(const std::string& token);

std::optional<std::array<uint8_t, 32>> fingerprint(const platform::AXElement& element);
std::optional<platform::AXRange> selectedRange(const platform::AXElement& element);

}  // namespace orvik::Target
