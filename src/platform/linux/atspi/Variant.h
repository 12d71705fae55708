#pragma once
// An owning reference to a GVariant, so replies are released on every path.
#include <glib.h>

#include <utility>

namespace orvik::atspi {

class Variant {
 public:
  Variant() = default;
  // Takes over one reference; a floating reference is sunk first.
  static Variant take(GVariant* value) {
    Variant v;
    v.value_ = value ? g_variant_take_ref(value) : nullptr;
    return v;
  }
  Variant(const Variant& other) : value_(other.value_ ? g_variant_ref(other.value_) : nullptr) {}
  Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Variant& operator=(Variant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Variant() {
    if (value_) g_variant_unref(value_);
  }

  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // Child `index` of a tuple or container.
  Variant child(size_t index) const { return take(g_variant_get_child_value(value_, index)); }
  // The value inside a "v" box (or the value itself when it is not boxed).
  Variant unboxed() const {
    if (value_ && g_variant_is_of_type(value_, G_VARIANT_TYPE_VARIANT)) return take(g_variant_get_variant(value_));
    return *this;
  }

 private:
  GVariant* value_ = nullptr;
};

}  // namespace orvik::atspi
