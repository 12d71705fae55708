#pragma once
// Atoms and window properties: the reads every X11 service makes.
// Atoms are the server's and never change, so one cache serves every
// connection to it. Reads of a window that vanished give none.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvik::linux_desktop::x11 {

// The atom named `name`, created when missing; cached per process.
Atom atom(Display* display, const std::string& name);

// A 32-bit property (CARDINAL, WINDOW, ATOM) as a list of values; none when
// absent or of another format.
std::optional<std::vector<unsigned long>> longs(Display* display, Window window, Atom property, Atom type);
std::optional<unsigned long> firstLong(Display* display, Window window, Atom property, Atom type);
// A text property: UTF8_STRING as is, STRING (Latin-1) converted to UTF-8.
std::optional<std::string> text(Display* display, Window window, Atom property);
// WM_CLASS: instance and class names.
std::optional<std::pair<std::string, std::string>> windowClass(Display* display, Window window);

// The same decodings of a property's bytes however they were read (Xlib or
// XCB): `count` items of `format` bits.
std::optional<std::string> textOf(Atom type, int format, const unsigned char* data, size_t count);
std::optional<std::pair<std::string, std::string>> windowClassOf(int format, const unsigned char* data, size_t count);

}  // namespace orvik::linux_desktop::x11
