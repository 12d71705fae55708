#pragma once
// What the clipboard holds: one item, its X selection targets in order
// (MIME types such as "text/html", or X names such as "UTF8_STRING"), each
// with its bytes.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::linux_clipboard {

using ClipboardData = std::vector<std::pair<std::string, std::string>>;

// Targets that describe the selection rather than hold its data.
bool isMetaTarget(const std::string& target);

// The targets plain text is offered under, best first: the portable type
// name of plain UTF-8 text stands for all of them.
const std::vector<std::string>& plainTextTargets();

// An item written under portable type names, as X targets: plain text
// becomes the plain-text targets (STRING and TEXT only for ASCII text, which
// is what they can carry); other names stay as they are.
ClipboardData asTargets(const std::vector<std::pair<std::string, std::string>>& item);

}  // namespace orvik::linux_clipboard
