/*
 * Converts values between GVariants and sd-bus message contents in both directions. Writing walks
 * a GVariant recursively by its type string: numbers are copied by their bytes, and containers are
 * opened around their children and then closed. Reading peeks at each next type, reads basic
 * values directly, and rebuilds each container from its children once they are read, so bodyOf
 * returns the whole body as one tuple. When a read fails, the values already read at that level
 * are released and null travels up the chain.
 */
#include "platform/linux/atspi/MessageBody.h"

#include <cerrno>
#include <string>
#include <vector>

namespace orvik::atspi {
namespace {

// The D-Bus basic types: each is read with one sd_bus_message_read_basic call instead of by
// entering a container.
bool basic(char type) { return std::string_view("ybnqiuxtdsog").find(type) != std::string_view::npos; }

// Bytes of a number type, laid out alike on the wire and in a GVariant; 0
// for every other type (a boolean is four bytes on the wire, one in a GVariant).
size_t numberSize(char type) {
  switch (type) {
    case 'y':
      return 1;
    case 'n':
    case 'q':
      return 2;
    case 'i':
    case 'u':
      return 4;
    case 'x':
    case 't':
    case 'd':
      return 8;
    default:
      return 0;
  }
}

int append(sd_bus_message* m, GVariant* value);

int appendChildren(sd_bus_message* m, GVariant* container) {
  int r = 0;
  // Stops at the first negative result and returns it, so the caller sees the error of the first
  // child that failed.
  for (size_t i = 0, n = g_variant_n_children(container); r >= 0 && i < n; ++i) {
    GVariant* child = g_variant_get_child_value(container, i);
    r = append(m, child);
    g_variant_unref(child);
  }
  return r;
}

int append(sd_bus_message* m, GVariant* value) {
  const char* type = g_variant_get_type_string(value);
  // Numbers share their layout, so the GVariant's own bytes go straight to sd-bus; 'x' copies
  // eight bytes, 'q' two.
  if (numberSize(type[0]) > 0) return sd_bus_message_append_basic(m, type[0], g_variant_get_data(value));
  char container = 0;
  std::string contents;
  switch (type[0]) {
    case 'b': {
      // A GVariant boolean is one byte but sd-bus reads an int, so the value passes through one.
      int v = g_variant_get_boolean(value);
      return sd_bus_message_append_basic(m, 'b', &v);
    }
    case 's':
    case 'o':
    case 'g':
      return sd_bus_message_append_basic(m, type[0], g_variant_get_string(value, nullptr));
    case 'v': {
      GVariant* inner = g_variant_get_variant(value);
      int r = sd_bus_message_open_container(m, 'v', g_variant_get_type_string(inner));
      if (r >= 0) r = append(m, inner);
      g_variant_unref(inner);
      return r < 0 ? r : sd_bus_message_close_container(m);
    }
    case 'a':
      container = 'a';
      // For an array type "ai", the contents given to sd-bus are the element type "i".
      contents = type + 1;
      break;
    case '(':
    case '{':
      container = type[0] == '(' ? 'r' : 'e';
      // Drops the brackets: "(si)" gives container 'r' with contents "si", and "{sv}" gives 'e'
      // with "sv".
      contents.assign(type + 1, std::char_traits<char>::length(type) - 2);
      break;
    default:
      return -EINVAL;  // maybe types and handles have no use here
  }
  int r = sd_bus_message_open_container(m, container, contents.c_str());
  if (r >= 0) r = appendChildren(m, value);
  return r < 0 ? r : sd_bus_message_close_container(m);
}

GVariant* readBasic(sd_bus_message* m, char type) {
  if (size_t size = numberSize(type)) {
    // Eight aligned bytes hold the widest number; only the first `size` of them become the
    // GVariant.
    alignas(8) unsigned char bytes[8] = {};
    if (sd_bus_message_read_basic(m, type, bytes) <= 0) return nullptr;
    const char name[2] = {type, '\0'};
    GBytes* data = g_bytes_new(bytes, size);
    // Passed as trusted data, built from a one-letter type string such as "u".
    GVariant* number = g_variant_new_from_bytes(G_VARIANT_TYPE(name), data, TRUE);
    g_bytes_unref(data);
    return number;
  }
  if (type == 'b') {
    int flag = 0;
    return sd_bus_message_read_basic(m, 'b', &flag) > 0 ? g_variant_new_boolean(flag) : nullptr;
  }
  const char* text = nullptr;
  // Strings, object paths and signatures come back as a pointer into the message; the
  // g_variant_new_* call below takes its own copy.
  if (sd_bus_message_read_basic(m, type, &text) <= 0) return nullptr;
  // GVariant rejects strings that are not UTF-8; the message reader has checked them.
  switch (type) {
    case 's':
      return g_variant_new_string(text);
    case 'o':
      return g_variant_new_object_path(text);
    case 'g':
      return g_variant_new_signature(text);
    default:
      return nullptr;
  }
}

// Reads every value left in the current container into `out`.
bool readAll(sd_bus_message* m, std::vector<GVariant*>& out);

GVariant* readOne(sd_bus_message* m, char type, const char* contents) {
  if (basic(type)) return readBasic(m, type);
  if (sd_bus_message_enter_container(m, type, contents) <= 0) return nullptr;
  std::vector<GVariant*> children;
  if (!readAll(m, children)) return nullptr;
  if (sd_bus_message_exit_container(m) < 0) {
    // Values read here are floating, so sinking and then unreffing frees each one.
    for (GVariant* c : children) g_variant_unref(g_variant_ref_sink(c));
    return nullptr;
  }
  switch (type) {
    case 'a':
      // An empty array still needs its element type.
      return g_variant_new_array(G_VARIANT_TYPE(contents), children.data(), children.size());
    case 'r':
      return g_variant_new_tuple(children.data(), children.size());
    case 'e':
      // A dict entry needs exactly a key and a value, and a variant exactly one child; any other
      // count gives null.
      return children.size() == 2 ? g_variant_new_dict_entry(children[0], children[1]) : nullptr;
    case 'v':
      return children.size() == 1 ? g_variant_new_variant(children[0]) : nullptr;
    default:
      return nullptr;
  }
}

bool readAll(sd_bus_message* m, std::vector<GVariant*>& out) {
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    // Zero from peek means the current container, or the body, has no more values.
    if (r == 0) return true;
    // A failed peek is handled like a failed read.
    GVariant* value = r < 0 ? nullptr : readOne(m, type, contents);
    if (!value) {
      for (GVariant* read : out) g_variant_unref(g_variant_ref_sink(read));
      out.clear();
      return false;
    }
    out.push_back(value);
  }
}

}  // namespace

int appendArguments(sd_bus_message* message, GVariant* arguments) {
  return arguments ? appendChildren(message, arguments) : 0;
}

GVariant* bodyOf(sd_bus_message* message) {
  // A full rewind to the start of the body, so the body reads the same whatever was read from the
  // message before.
  if (sd_bus_message_rewind(message, true) < 0) return nullptr;
  std::vector<GVariant*> values;
  if (!readAll(message, values)) return nullptr;
  // The values are floating, so the tuple takes them over; an empty body gives the empty tuple.
  return g_variant_new_tuple(values.data(), values.size());
}

}  // namespace orvik::atspi
