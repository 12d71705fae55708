/*
 * Walks a browser window's accessibility tree breadth first. The vector queue serves both as the
 * list of found elements and as the work list, with index marking the next one to read. A web area
 * contributes its page address and host and is not descended into. Every other element is read in
 * one call for its role, labels and children, and a private label sets saysPrivate. An element
 * without a role, a failed read, the deadline or the 2000-element cap ends the scan early, with
 * scanCompleted false.
 */
#include "helper/screen/BrowserControls.h"

#include <chrono>

#include "helper/apps/AXRead.h"
#include "helper/screen/Browsers.h"
#include "helper/screen/WebAddress.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "support/Text.h"

namespace orvik::BrowserControls {
namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kScanBudget = std::chrono::milliseconds(300);
constexpr size_t kScanElements = 2000;

}  // namespace

const std::vector<std::string>& attributes() {
  static const std::vector<std::string> names{"AXRole", "AXTitle", "AXDescription", "AXValue", "AXChildren"};
  return names;
}

Scan scanning(const std::optional<platform::AXElement>& root) {
  Scan scan;
  if (!root) return scan;
  auto deadline = Steady::now() + kScanBudget;
  auto open = AXRead::walking(*root);
  std::vector<platform::AXElement> queue{*root};
  bool pagesReadable = true;
  size_t index = 0;
  for (;;) {
    if (Steady::now() >= deadline) return scan;
    const platform::AXElement element = queue[index];
    auto role = AXRead::string(element, "AXRole");
    // A role that cannot be read ends the scan early, leaving scanCompleted and pagesKnown false.
    if (!role) return scan;
    if (*role == "AXWebArea") {
      auto address = AXRead::url(element, "AXURL");
      auto page = address ? WebAddress::page(*address) : std::nullopt;
      if (!page) {
        // A web area without a usable page address does not stop the scan; it only makes
        // pagesKnown false.
        pagesReadable = false;
      } else {
        scan.urls.push_back(*page);
        if (auto host = WebAddress::host(*address)) scan.hosts.push_back(*host);
      }
    } else {
      auto values = AXRead::readValues(element, attributes(), false);
      if (!values || values->empty() || !values->count("AXRole")) return scan;
      if (!scan.saysPrivate) {
        for (const char* key : {"AXTitle", "AXDescription", "AXValue"}) {
          auto it = values->find(key);
          if (it == values->end()) continue;
          if (const auto* text = it->second.get<std::string>(); text && Browsers::isPrivateLabel(*text)) {
            scan.saysPrivate = true;
            break;
          }
        }
      }
      if (auto children = values->find("AXChildren"); children != values->end()) {
        if (const auto* array = children->second.get<platform::AXArray>()) {
          std::vector<platform::AXElement> found;
          bool allElements = true;
          for (const auto& child : *array) {
            const auto* e = child.get<platform::AXElement>();
            if (!e) {
              allElements = false;
              break;
            }
            found.push_back(*e);
          }
          // Children are queued only when every entry is an element; a mixed array adds none of
          // them.
          if (allElements) queue.insert(queue.end(), found.begin(), found.end());
        }
      }
    }
    ++index;
    if (index == queue.size()) break;
    // Checked after the end test, so a tree of exactly 2000 elements still completes.
    if (index == kScanElements) return scan;
  }
  // The deadline is checked again because the last element's read may have run past it.
  scan.scanCompleted = Steady::now() < deadline;
  scan.pagesKnown = scan.scanCompleted && pagesReadable;
  return scan;
}

}  // namespace orvik::BrowserControls
