#include "helper/protocol/Output.h"

#include "support/Stdio.h"

namespace orvik {

void Output::line(const Json& dictionary) {
  auto text = support::dumpCompact(dictionary);
  if (!text) return;
  text->push_back('\n');
  support::writeStdout(*text);
}

Json wireBounds(const platform::Rect& rect) {
  auto r = rect.standardized();
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace orvik
