#include "platform/linux/clipboard/SelectionReader.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace orvik::linux_clipboard {
namespace {

constexpr auto kOwnerWait = std::chrono::seconds(1);

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

std::unique_ptr<SelectionReader> SelectionReader::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  Window window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                0, nullptr);
  // INCR chunks arrive as property changes on our window.
  XSelectInput(display, window, PropertyChangeMask);
  return std::unique_ptr<SelectionReader>(new SelectionReader(display, window));
}

SelectionReader::~SelectionReader() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

Window SelectionReader::owner() { return XGetSelectionOwner(display_, atom(display_, "CLIPBOARD")); }

std::optional<std::vector<std::string>> SelectionReader::targets() {
  if (owner() == None) return std::nullopt;
  auto answer = convert(atom(display_, "TARGETS"));
  if (!answer || answer->format != 32) return std::nullopt;
  std::vector<std::string> names;
  for (size_t at = 0; at + 4 <= answer->bytes.size(); at += 4) {
    uint32_t value = 0;
    std::memcpy(&value, answer->bytes.data() + at, 4);
    char* name = value ? XGetAtomName(display_, value) : nullptr;
    if (!name) continue;
    names.emplace_back(name);
    XFree(name);
  }
  return names;
}

std::optional<std::string> SelectionReader::read(const std::string& target) {
  if (owner() == None) return std::nullopt;
  auto answer = convert(atom(display_, target.c_str()));
  if (!answer) return std::nullopt;
  return std::move(answer->bytes);
}

std::optional<SelectionReader::Answer> SelectionReader::convert(Atom target) {
  Atom property = atom(display_, "_ORVIK_CLIPBOARD");
  XDeleteProperty(display_, window_, property);
  XConvertSelection(display_, atom(display_, "CLIPBOARD"), target, property, window_, CurrentTime);
  XFlush(display_);
  if (!waitFor(SelectionNotify, target)) return std::nullopt;
  auto answer = takeProperty(property);
  if (!answer || answer->type != atom(display_, "INCR")) return answer;
  // INCR: our deleting the property asks for the next chunk; an empty
  // chunk ends the transfer.
  Answer whole;
  for (;;) {
    if (!waitFor(PropertyNotify, property)) return std::nullopt;
    auto chunk = takeProperty(property);
    if (!chunk) return std::nullopt;
    if (chunk->bytes.empty()) break;
    whole.type = chunk->type;
    whole.format = chunk->format;
    whole.bytes += chunk->bytes;
  }
  return whole;
}

bool SelectionReader::waitFor(int eventType, Atom what) {
  auto deadline = std::chrono::steady_clock::now() + kOwnerWait;
  for (;;) {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (eventType == SelectionNotify && event.type == SelectionNotify && event.xselection.requestor == window_ &&
          event.xselection.target == what) {
        return event.xselection.property != None;
      }
      if (eventType == PropertyNotify && event.type == PropertyNotify && event.xproperty.window == window_ &&
          event.xproperty.atom == what && event.xproperty.state == PropertyNewValue) {
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&watched, 1, static_cast<int>(left.count()) + 1);
  }
}

std::optional<SelectionReader::Answer> SelectionReader::takeProperty(Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window_, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  Answer answer;
  answer.type = type;
  answer.format = format;
  if (data && format == 8) {
    answer.bytes.assign(reinterpret_cast<const char*>(data), count);
  } else if (data && format == 32) {
    // Xlib hands 32-bit items over as longs; keep them as 32-bit values.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      auto value = static_cast<uint32_t>(longs[i]);
      answer.bytes.append(reinterpret_cast<const char*>(&value), 4);
    }
  } else if (data && format == 16) {
    answer.bytes.assign(reinterpret_cast<const char*>(data), count * sizeof(short));
  }
  if (data) XFree(data);
  if (type == None) return std::nullopt;
  return answer;
}

}  // namespace orvik::linux_clipboard
