#pragma once
// Accessibility elements, values and error codes, as the accessibility
// interface reports them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/Geometry.h"

namespace orvik::platform {

// Accessibility error codes (platform values).
using AXError = int32_t;
namespace ax {
inline constexpr AXError kSuccess = 0;
inline constexpr AXError kFailure = -25200;
inline constexpr AXError kIllegalArgument = -25201;
inline constexpr AXError kInvalidUIElement = -25202;
inline constexpr AXError kInvalidUIElementObserver = -25203;
inline constexpr AXError kCannotComplete = -25204;
inline constexpr AXError kAttributeUnsupported = -25205;
inline constexpr AXError kActionUnsupported = -25206;
inline constexpr AXError kNotificationUnsupported = -25207;
inline constexpr AXError kNotImplemented = -25208;
inline constexpr AXError kNotificationAlreadyRegistered = -25209;
inline constexpr AXError kNotificationNotRegistered = -25210;
inline constexpr AXError kAPIDisabled = -25211;
inline constexpr AXError kNoValue = -25212;
}  // namespace ax

// An accessibility element: the system-wide element, an application, or one
// element inside an application. A copyable handle; equality is identity.
struct AXElement {
  enum class Kind : uint8_t { SystemWide, Application, Node };
  Kind kind = Kind::Node;
  pid_t pid = 0;
  uint64_t node = 0;  // backend identity of the element within its process

  static AXElement systemWide() { return {Kind::SystemWide, 0, 0}; }
  bool operator==(const AXElement&) const = default;
};

struct AXRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const AXRange&) const = default;
};

struct AXURL {
  std::string absolute;  // the address as text
  bool operator==(const AXURL&) const = default;
};

// An error box inside a multi-attribute result. `readable` false stands for a
// box whose code cannot be decoded.
struct AXErrorValue {
  AXError code = ax::kFailure;
  bool readable = true;
  bool operator==(const AXErrorValue&) const = default;
};

// An opaque value that is none of the kinds below (attributed text, a date).
struct AXOther {
  std::string description;
  bool operator==(const AXOther&) const = default;
};

struct AXValue;
using AXArray = std::vector<AXValue>;

// One attribute value. Integers and reals are kept apart, and truth values
// are never numbers.
struct AXValue {
  using Storage = std::variant<std::monostate, std::string, int64_t, double, bool, AXElement,
                               AXArray, Point, Size, Rect, AXRange, AXURL, AXErrorValue, AXOther>;
  Storage value;

  AXValue() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, AXValue> && std::is_constructible_v<Storage, T>)
  AXValue(T v) : value(std::move(v)) {}  // NOLINT: implicit by design, values read like literals
  AXValue(const char* text) : value(std::string(text)) {}
  AXValue(int v) : value(static_cast<int64_t>(v)) {}

  bool isNone() const { return std::holds_alternative<std::monostate>(value); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get() const { return std::get_if<T>(&value); }
  bool operator==(const AXValue&) const = default;
};

// Observer callbacks: (element the notification is about, notification name).
using AXObserverCallback = std::function<void(const AXElement& element, const std::string& notification)>;

}  // namespace orvik::platform

template <>
struct std::hash<orvik::platform::AXElement> {
  size_t operator()(const orvik::platform::AXElement& e) const noexcept {
    return std::hash<uint64_t>()(e.node) ^ (std::hash<int64_t>()(e.pid) << 1) ^ static_cast<size_t>(e.kind);
  }
};
