/*
 * Implements the checked field readers. Each one finds its key through raw(), which gives nullptr
 * for a missing key or a request that is not an object, and calls refuse() on any missing,
 * mistyped or out-of-range value. A handler therefore gets either a usable value or the
 * Refusal{"bad_request"}. The narrower readers are built on the wider ones: integer on number, pid
 * on integer, string on text, and aim and point on number and string.
 */
#include "helper/protocol/Fields.h"

#include "helper/apps/Canvas.h"
#include "support/IntegerConversion.h"

namespace orvik {
namespace {

[[noreturn]] void refuse() { throw Refusal{"bad_request"}; }

// Shared by aim() and point(): a point outside the canvas is refused like a malformed field, so
// every Point aim has passed Canvas::contains.
Aim pointIfInside(double x, double y) {
  if (Canvas::contains(x, y)) return Aim::point(x, y);
  refuse();
}

}  // namespace

const Json* Fields::raw(const std::string& key) const {
  if (!request_.is_object()) return nullptr;
  auto it = request_.find(key);
  return it == request_.end() ? nullptr : &*it;
}

double Fields::number(const std::string& key) const {
  const Json* value = raw(key);
  if (!value || !value->is_number()) refuse();  // booleans are a kind of their own
  return value->get<double>();
}

int64_t Fields::integer(const std::string& key, int64_t lo, int64_t hi) const {
  // number() refuses non-numbers first; an empty result from exactInteger is refused here too, as
  // is a value outside lo…hi, so element -1 refuses even though it is whole.
  auto n = support::exactInteger<int64_t>(number(key));
  if (!n || *n < lo || *n > hi) refuse();
  return *n;
}

pid_t Fields::pid(const std::string& key) const { return static_cast<pid_t>(integer(key, 1, kMaxWireId)); }

bool Fields::flag(const std::string& key) const { return has(key) && boolean(key); }

bool Fields::boolean(const std::string& key) const {
  const Json* value = raw(key);
  if (!value || !value->is_boolean()) refuse();
  return value->get<bool>();
}

std::string Fields::text(const std::string& key) const {
  const Json* value = raw(key);
  if (!value || !value->is_string()) refuse();
  return value->get<std::string>();
}

std::string Fields::string(const std::string& key) const {
  std::string value = text(key);
  if (value.empty()) refuse();
  return value;
}

std::vector<std::string> Fields::strings(const std::string& key) const {
  const Json* value = raw(key);
  if (!value || !value->is_array()) refuse();
  std::vector<std::string> list;
  list.reserve(value->size());
  for (const auto& entry : *value) {
    if (!entry.is_string()) refuse();
    list.push_back(entry.get<std::string>());
  }
  return list;
}

Aim Fields::aim() const {
  if (has("element")) {
    // An element aim may not carry coordinates: "element" together with "x" or "y" is refused
    // rather than one of them winning.
    if (has("x") || has("y")) refuse();
    std::string snapshot = string("snapshot");
    int64_t id = integer("element", 0, kMaxWireId);
    return Aim::element(std::move(snapshot), id);
  }
  return pointIfInside(number("x"), number("y"));
}

Aim Fields::point(const std::string& key) const {
  const Json* value = raw(key);
  if (!value || !value->is_object()) refuse();
  Fields inner(*value);
  return pointIfInside(inner.number("x"), inner.number("y"));
}

}  // namespace orvik
