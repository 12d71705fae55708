#pragma once
// Typed, checked readers of request fields. Every accessor except flag()
// throws Refusal{"bad_request"} when the field is missing, and all throw it
// when the field has the wrong kind. A JSON true/false is never a number.
#include <cstdint>
#include <optional>
#include <string>

#include "helper/protocol/Refusal.h"
#include "support/Json.h"

namespace orvik {

using support::Json;

// How an app-* request aims: an element of a snapshot, or a point in the
// window's 1280 × 800 canvas.
struct Aim {
  enum class Kind { Element, Point };
  Kind kind = Kind::Point;
  std::string snapshot;
  int64_t id = 0;
  double x = 0;
  double y = 0;

  static Aim element(std::string snapshot, int64_t id) { return {Kind::Element, std::move(snapshot), id, 0, 0}; }
  static Aim point(double x, double y) { return {Kind::Point, {}, 0, x, y}; }
};

class Fields {
 public:
  explicit Fields(const Json& request) : request_(request) {}

  double number(const std::string& key) const;
  // A whole number (5.0 counts) representable as a 64-bit signed integer,
  // within lo…hi inclusive.
  int64_t integer(const std::string& key, int64_t lo, int64_t hi) const;
  // A missing key is false; anything but true/false is refused.
  bool flag(const std::string& key) const;
  // A string of at least one character.
  std::string string(const std::string& key) const;
  Aim aim() const;
  Aim point(const std::string& key) const;

  bool has(const std::string& key) const { return request_.is_object() && request_.contains(key); }

 private:
  const Json& request_;
};

// Readers that do not throw, for handlers that refuse by reply rather than
// with a Refusal. An absent optional field takes its default; a present one
// of the wrong kind is refused (false / none).

// The same integer rule as Fields::integer.
bool readInteger(const Json& request, const std::string& key, int64_t lo, int64_t hi, int64_t& out);
// The value under `key`, or nullptr when absent (or when the request is not
// an object).
const Json* optionalField(const Json& request, const char* key);
// A required string of at least one character.
std::optional<std::string> nonEmptyString(const Json& request, const char* key);
// A required JSON true/false.
std::optional<bool> truthValue(const Json& request, const char* key);
// An optional string (empty allowed): absent leaves `out` none.
bool optionalString(const Json& request, const char* key, std::optional<std::string>& out);

}  // namespace orvik
