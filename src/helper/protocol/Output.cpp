/*
 * Serialises dictionaries into newline-ended lines for standard output. text() is the one
 * serialiser that line() and reply() share, and write() is the one place a write happens.
 */
#include "helper/protocol/Output.h"

#include <cerrno>
#include <cstdlib>

#include "support/ExitCleanup.h"
#include "support/Stdio.h"

namespace orvik {

std::optional<std::string> Output::text(const Json& dictionary) {
  auto text = support::dumpCompact(dictionary);
  if (text) text->push_back('\n');
  return text;
}

std::string Output::reply(const Json& dictionary) {
  if (auto line = text(dictionary)) return std::move(*line);
  // The fallback is a fixed literal, so a request whose reply fails to serialise still gets
  // exactly one line.
  return "{\"error\":\"bad_request\",\"ok\":false}\n";
}

void Output::line(const Json& dictionary) {
  if (auto bytes = text(dictionary)) write(*bytes);
}

void Output::write(const std::string& lines) {
  if (!support::writeStdout(lines) && errno == EPIPE) support::ExitCleanup::leave(0);
}

Json wireBounds(const platform::Rect& rect) {
  auto r = rect.standardized();
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace orvik
