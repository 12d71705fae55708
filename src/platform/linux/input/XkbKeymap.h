#pragma once
// One snapshot of the X server's keyboard mapping (xkbcommon-x11): the
// layout group in effect, its name, what each key types, which key and
// modifiers type a character, and where the modifier keys are. Immutable
// once loaded, so any thread may read it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xkb_keymap;
struct xcb_connection_t;

namespace orvik::linux_input {

// Modifiers a stroke needs held, by role (what the keymap calls them varies).
namespace stroke_mod {
inline constexpr uint32_t kShift = 1;
inline constexpr uint32_t kLevel3 = 2;  // AltGr
}  // namespace stroke_mod

struct Stroke {
  uint32_t keycode = 0;
  uint32_t mods = 0;  // stroke_mod bits
};

class XkbKeymap {
 public:
  // The core keyboard's keymap as the server has it now; none when the
  // server has no XKB or the keymap cannot be compiled.
  static std::shared_ptr<const XkbKeymap> load(xcb_connection_t* connection);
  ~XkbKeymap();
  XkbKeymap(const XkbKeymap&) = delete;
  XkbKeymap& operator=(const XkbKeymap&) = delete;

  uint32_t group() const { return group_; }
  // The name of the group in effect ("English (US)", "German").
  std::string layoutName() const;

  // Server key code at a virtual key code's position, and back.
  std::optional<uint32_t> keycodeOf(uint16_t virtualKey) const;
  std::optional<uint16_t> virtualKeyOf(uint32_t keycode) const;
  // The character a key types at a level of the group in effect (0: plain,
  // 1: Shift, 2: AltGr, 3: Shift+AltGr); 0 for none, dead keys and keys
  // that type several characters.
  char32_t characterAt(uint32_t keycode, uint32_t level) const;
  // The lowest-level key that types a character, with the modifiers that
  // level needs; none when the layout lacks it (or only Control or Alt
  // levels reach it).
  std::optional<Stroke> strokeFor(char32_t character) const;
  // The key symbol of a key's plain level; 0 for none.
  uint32_t symbolAt(uint32_t keycode) const;
  // A key whose plain level is this key symbol (XK_Shift_L…).
  std::optional<uint32_t> keycodeOfSymbol(uint32_t keysym) const;
  // A key code with no symbols at all: room to type a missing character.
  std::optional<uint32_t> spareKeycode() const;

 private:
  XkbKeymap(xkb_keymap* keymap, uint32_t group) : keymap_(keymap), group_(group) {}
  std::optional<uint32_t> modsOfLevel(uint32_t keycode, uint32_t level) const;

  xkb_keymap* keymap_;
  uint32_t group_;
};

}  // namespace orvik::linux_input
