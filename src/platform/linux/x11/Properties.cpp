/*
 * Reads window properties through Xlib and decodes them into numbers, UTF-8 text or the WM_CLASS
 * pair. Every read goes through one helper that traps protocol errors, so a window destroyed
 * mid-call yields no value instead of an error. RawProperty frees Xlib's buffer on every return
 * path. Atom lookups share one mutex-guarded, process-wide cache.
 */
#include "platform/linux/x11/Properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <mutex>
#include <unordered_map>

#include "platform/linux/x11/ErrorTrap.h"

namespace orvik::linux_desktop::x11 {
namespace {

struct RawProperty {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~RawProperty() {
    if (data) XFree(data);
  }
};

// Reads a whole property (up to 4 MiB); false when the window is gone.
bool read(Display* display, Window window, Atom property, Atom type, RawProperty& out) {
  ErrorTrap trap(display);
  unsigned long after = 0;
  // The length argument counts 32-bit units, so 1 << 20 asks for up to 4 MiB; anything beyond that
  // is cut off, since `after` is not consulted.
  int status = XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &out.type, &out.format,
                                  &out.count, &after, &out.data);
  // An absent property still returns Success, but with type None, so the type check is what tells
  // absence apart.
  return status == Success && !trap.failed() && out.type != None;
}

std::string latin1ToUtf8(const unsigned char* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Latin-1 bytes 0x80–0xFF become two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
      // 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

Atom atom(Display* display, const std::string& name) {
  static std::mutex mutex;
  static std::unordered_map<std::string, Atom> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) return it->second;
  }
  // The lock is released around XInternAtom, a server round trip, so other lookups are not held
  // up. Two threads may intern the same name at once; emplace keeps whichever value landed first.
  Atom value = XInternAtom(display, name.c_str(), False);
  std::lock_guard lock(mutex);
  cache.emplace(name, value);
  return value;
}

std::optional<std::vector<unsigned long>> longs(Display* display, Window window, Atom property, Atom type) {
  RawProperty raw;
  if (!read(display, window, property, type, raw) || raw.format != 32) return std::nullopt;
  // Xlib hands 32-bit items back as longs.
  auto* values = reinterpret_cast<unsigned long*>(raw.data);
  return std::vector<unsigned long>(values, values + raw.count);
}

std::optional<unsigned long> firstLong(Display* display, Window window, Atom property, Atom type) {
  auto values = longs(display, window, property, type);
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

std::optional<std::string> textOf(Atom type, int format, const unsigned char* data, size_t count) {
  if (format != 8) return std::nullopt;
  if (type == XA_STRING) return latin1ToUtf8(data, count);
  // Any other 8-bit type, such as UTF8_STRING, is passed through unchanged.
  return std::string(reinterpret_cast<const char*>(data), count);
}

std::optional<std::pair<std::string, std::string>> windowClassOf(int format, const unsigned char* data, size_t count) {
  if (format != 8) return std::nullopt;
  // Two NUL-terminated strings: instance, then class.
  std::string both(reinterpret_cast<const char*>(data), count);
  auto split = both.find('\0');
  // Without a NUL, the whole value is the instance and the class is empty. For "xterm\0XTerm\0"
  // the split gives "xterm" and "XTerm", and the trailing NUL is trimmed below.
  if (split == std::string::npos) return std::make_pair(both, std::string());
  std::string instance = both.substr(0, split);
  std::string klass = both.substr(split + 1);
  if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
  return std::make_pair(instance, klass);
}

std::optional<std::string> text(Display* display, Window window, Atom property) {
  RawProperty raw;
  if (!read(display, window, property, AnyPropertyType, raw)) return std::nullopt;
  return textOf(raw.type, raw.format, raw.data, raw.count);
}

std::optional<std::pair<std::string, std::string>> windowClass(Display* display, Window window) {
  RawProperty raw;
  if (!read(display, window, XA_WM_CLASS, XA_STRING, raw)) return std::nullopt;
  return windowClassOf(raw.format, raw.data, raw.count);
}

}  // namespace orvik::linux_desktop::x11
