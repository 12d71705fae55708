#include "helper/protocol/Output.h"

#include "support/Stdio.h"

namespace orvik {

std::optional<std::string> Output::text(const Json& dictionary) {
  auto text = support::dumpCompact(dictionary);
  if (text) text->push_back('\n');
  return text;
}

void Output::line(const Json& dictionary) {
  if (auto bytes = text(dictionary)) support::writeStdout(*bytes);
}

Json wireBounds(const platform::Rect& rect) {
  auto r = rect.standardized();
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace orvik
