#pragma once
// Typed, checked readers of request fields: the one way a request's fields
// are read. Every accessor throws Refusal{"bad_request"} when a field it
// needs is missing or has the wrong kind; the router turns the refusal into
// the reply. A JSON true/false is never a number.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "helper/protocol/Refusal.h"
#include "support/Json.h"

namespace orvik {

using support::Json;

// Process identifiers and element ids are 32-bit signed numbers on the wire.
inline constexpr int64_t kMaxWireId = std::numeric_limits<int32_t>::max();

// How an app-* request aims: an element of a snapshot, or a point in the
// window's canvas.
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
  // A process identifier: a whole number 1…kMaxWireId.
  pid_t pid(const std::string& key = "pid") const;
  // A missing key is false; anything but true/false is refused.
  bool flag(const std::string& key) const;
  // A required true/false.
  bool boolean(const std::string& key) const;
  // A string of at least one character.
  std::string string(const std::string& key) const;
  // Any string, the empty one included.
  std::string text(const std::string& key) const;
  // An array of strings (empty allowed).
  std::vector<std::string> strings(const std::string& key) const;
  Aim aim() const;
  Aim point(const std::string& key) const;

  bool has(const std::string& key) const { return request_.is_object() && request_.contains(key); }
  // The raw value under `key`, or nullptr when absent, for fields with a
  // reading of their own.
  const Json* raw(const std::string& key) const;
  // The whole request.
  const Json& json() const { return request_; }

 private:
  const Json& request_;
};

}  // namespace orvik
