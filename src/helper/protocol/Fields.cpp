#include "helper/protocol/Fields.h"

#include <cmath>

#include "support/IntegerConversion.h"

namespace orvik {
namespace {

constexpr double kCanvasWidth = 1280;
constexpr double kCanvasHeight = 800;

[[noreturn]] void refuse() { throw Refusal{"bad_request"}; }

bool numberOf(const Json& value, double& out) {
  if (!value.is_number()) return false;  // booleans are a kind of their own
  out = value.get<double>();
  return true;
}

bool wholeInRange(double v, int64_t lo, int64_t hi, int64_t& out) {
  auto n = support::exactInteger<int64_t>(v);
  if (!n || *n < lo || *n > hi) return false;
  out = *n;
  return true;
}

Aim pointIfInside(double x, double y) {
  // NaN fails every comparison and is refused with the rest.
  if (x >= 0 && y >= 0 && x < kCanvasWidth && y < kCanvasHeight) return Aim::point(x, y);
  refuse();
}

}  // namespace

double Fields::number(const std::string& key) const {
  double v = 0;
  if (!has(key) || !numberOf(request_[key], v)) refuse();
  return v;
}

int64_t Fields::integer(const std::string& key, int64_t lo, int64_t hi) const {
  int64_t n = 0;
  if (!wholeInRange(number(key), lo, hi, n)) refuse();
  return n;
}

bool Fields::flag(const std::string& key) const {
  if (!has(key)) return false;
  const auto& value = request_[key];
  if (!value.is_boolean()) refuse();
  return value.get<bool>();
}

std::string Fields::string(const std::string& key) const {
  if (!has(key)) refuse();
  const auto& value = request_[key];
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) refuse();
  return value.get<std::string>();
}

Aim Fields::aim() const {
  if (has("element")) {
    if (has("x") || has("y")) refuse();
    std::string snapshot = string("snapshot");
    int64_t id = integer("element", 0, 2147483647);
    return Aim::element(std::move(snapshot), id);
  }
  return pointIfInside(number("x"), number("y"));
}

Aim Fields::point(const std::string& key) const {
  if (!has(key) || !request_[key].is_object()) refuse();
  Fields inner(request_[key]);
  return pointIfInside(inner.number("x"), inner.number("y"));
}

bool readInteger(const Json& request, const std::string& key, int64_t lo, int64_t hi, int64_t& out) {
  if (!request.is_object() || !request.contains(key)) return false;
  double v = 0;
  return numberOf(request[key], v) && wholeInRange(v, lo, hi, out);
}

const Json* optionalField(const Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

std::optional<std::string> nonEmptyString(const Json& request, const char* key) {
  const Json* value = optionalField(request, key);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> truthValue(const Json& request, const char* key) {
  const Json* value = optionalField(request, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

bool optionalString(const Json& request, const char* key, std::optional<std::string>& out) {
  const Json* value = optionalField(request, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

}  // namespace orvik
