#include "platform/linux/input/XkbKeymap.h"

#include <xkbcommon/xkbcommon-names.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/input/VirtualKeys.h"

namespace orvik::linux_input {
namespace {

// A level's modifiers beyond these (Control, Alt) are not typing levels.
constexpr uint32_t kLevels = 4;

struct ContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

}  // namespace

std::shared_ptr<const XkbKeymap> XkbKeymap::load(xcb_connection_t* connection) {
  if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return nullptr;
  }
  int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;
  std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
  if (!context) return nullptr;
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return nullptr;
  uint32_t group = 0;
  if (xkb_state* state = xkb_x11_state_new_from_device(keymap, connection, device)) {
    group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
  }
  if (group >= xkb_keymap_num_layouts(keymap)) group = 0;
  return std::shared_ptr<const XkbKeymap>(new XkbKeymap(keymap, group));
}

XkbKeymap::~XkbKeymap() { xkb_keymap_unref(keymap_); }

std::string XkbKeymap::layoutName() const {
  const char* name = xkb_keymap_layout_get_name(keymap_, group_);
  return name ? name : "";
}

std::optional<uint32_t> XkbKeymap::keycodeOf(uint16_t virtualKey) const {
  auto name = keyNameOf(virtualKey);
  if (!name) return std::nullopt;
  xkb_keycode_t code = xkb_keymap_key_by_name(keymap_, std::string(*name).c_str());
  if (code == XKB_KEYCODE_INVALID) return std::nullopt;
  return code;
}

std::optional<uint16_t> XkbKeymap::virtualKeyOf(uint32_t keycode) const {
  const char* name = xkb_keymap_key_get_name(keymap_, keycode);
  if (!name) return std::nullopt;
  return linux_input::virtualKeyOf(name);
}

char32_t XkbKeymap::characterAt(uint32_t keycode, uint32_t level) const {
  if (level >= xkb_keymap_num_levels_for_key(keymap_, keycode, group_)) return 0;
  const xkb_keysym_t* symbols = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, group_, level, &symbols) != 1) return 0;
  return xkb_keysym_to_utf32(symbols[0]);
}

std::optional<uint32_t> XkbKeymap::modsOfLevel(uint32_t keycode, uint32_t level) const {
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CAPS);
  const xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(keymap_, "Mod5");
  const xkb_mod_index_t level3 = xkb_keymap_mod_get_index(keymap_, "LevelThree");
  xkb_mod_mask_t masks[8];
  size_t count = xkb_keymap_key_get_mods_for_level(keymap_, keycode, group_, level, masks, 8);
  // Of the ways to reach the level, the first made only of Shift and AltGr.
  for (size_t i = 0; i < count; ++i) {
    uint32_t roles = 0;
    xkb_mod_mask_t rest = masks[i];
    auto take = [&](xkb_mod_index_t index, uint32_t role) {
      if (index == XKB_MOD_INVALID || !(rest & (1u << index))) return;
      rest &= ~(1u << index);
      roles |= role;
    };
    take(shift, stroke_mod::kShift);
    take(level3, stroke_mod::kLevel3);
    take(mod5, stroke_mod::kLevel3);
    if (rest == 0) return roles;
    // Caps Lock reaches the upper case of letters; Shift does the same.
    if (rest == (1u << lock) && roles == 0) return stroke_mod::kShift;
  }
  return std::nullopt;
}

std::optional<Stroke> XkbKeymap::strokeFor(char32_t character) const {
  if (character == 0) return std::nullopt;
  xkb_keycode_t low = xkb_keymap_min_keycode(keymap_);
  xkb_keycode_t high = xkb_keymap_max_keycode(keymap_);
  for (uint32_t level = 0; level < kLevels; ++level) {
    for (xkb_keycode_t code = low; code <= high; ++code) {
      if (characterAt(code, level) != character) continue;
      if (auto mods = modsOfLevel(code, level)) return Stroke{code, *mods};
    }
  }
  return std::nullopt;
}

uint32_t XkbKeymap::symbolAt(uint32_t keycode) const {
  const xkb_keysym_t* symbols = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, group_, 0, &symbols) < 1) return 0;
  return symbols[0];
}

std::optional<uint32_t> XkbKeymap::keycodeOfSymbol(uint32_t keysym) const {
  xkb_keycode_t low = xkb_keymap_min_keycode(keymap_);
  xkb_keycode_t high = xkb_keymap_max_keycode(keymap_);
  for (xkb_keycode_t code = low; code <= high; ++code) {
    if (symbolAt(code) == keysym) return code;
  }
  return std::nullopt;
}

std::optional<uint32_t> XkbKeymap::spareKeycode() const {
  xkb_keycode_t low = xkb_keymap_min_keycode(keymap_);
  xkb_keycode_t high = xkb_keymap_max_keycode(keymap_);
  // From the top: the low codes are the ones real keyboards send.
  for (xkb_keycode_t code = high; code >= low && code > 8; --code) {
    if (xkb_keymap_num_layouts_for_key(keymap_, code) == 0) return code;
  }
  return std::nullopt;
}

}  // namespace orvik::linux_input
