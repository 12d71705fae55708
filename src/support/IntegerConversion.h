#pragma once
// Real numbers to integers without undefined behaviour. Casting a value that
// is not finite or lies beyond the integer type is undefined; these give none
// instead, so that a caller treats it like any other value it cannot use.
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>

namespace orvik::support {

// The integer part of `value` (toward zero) as T, when T holds it.
template <std::integral T>
std::optional<T> truncatedInteger(double value) {
  // 2^digits is one past T's largest value and exact as a double, and so is
  // the smallest value of a signed T.
  const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const double lower = std::is_signed_v<T> ? -upper : 0.0;
  const double whole = std::trunc(value);
  if (!(whole >= lower && whole < upper)) return std::nullopt;  // NaN fails too
  return static_cast<T>(whole);
}

// `value` rounded to the nearest integer, halves away from zero, as T.
template <std::integral T>
std::optional<T> roundedInteger(double value) {
  return truncatedInteger<T>(std::round(value));
}

// `value` as T only when it is a whole number that T holds exactly.
template <std::integral T>
std::optional<T> exactInteger(double value) {
  if (!(value == std::trunc(value))) return std::nullopt;
  return truncatedInteger<T>(value);
}

}  // namespace orvik::support
