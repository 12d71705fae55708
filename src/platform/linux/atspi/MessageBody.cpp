#include "platform/linux/atspi/MessageBody.h"

#include <cerrno>
#include <string>
#include <vector>

namespace orvik::atspi {
namespace {

bool basic(char type) { return std::string_view("ybnqiuxtdsog").find(type) != std::string_view::npos; }

int append(sd_bus_message* m, GVariant* value) {
  const char* type = g_variant_get_type_string(value);
  switch (type[0]) {
    case 'y': {
      uint8_t v = g_variant_get_byte(value);
      return sd_bus_message_append_basic(m, 'y', &v);
    }
    case 'b': {
      int v = g_variant_get_boolean(value);
      return sd_bus_message_append_basic(m, 'b', &v);
    }
    case 'n': {
      int16_t v = g_variant_get_int16(value);
      return sd_bus_message_append_basic(m, 'n', &v);
    }
    case 'q': {
      uint16_t v = g_variant_get_uint16(value);
      return sd_bus_message_append_basic(m, 'q', &v);
    }
    case 'i': {
      int32_t v = g_variant_get_int32(value);
      return sd_bus_message_append_basic(m, 'i', &v);
    }
    case 'u': {
      uint32_t v = g_variant_get_uint32(value);
      return sd_bus_message_append_basic(m, 'u', &v);
    }
    case 'x': {
      int64_t v = g_variant_get_int64(value);
      return sd_bus_message_append_basic(m, 'x', &v);
    }
    case 't': {
      uint64_t v = g_variant_get_uint64(value);
      return sd_bus_message_append_basic(m, 't', &v);
    }
    case 'd': {
      double v = g_variant_get_double(value);
      return sd_bus_message_append_basic(m, 'd', &v);
    }
    case 's':
    case 'o':
    case 'g':
      return sd_bus_message_append_basic(m, type[0], g_variant_get_string(value, nullptr));
    default:
      break;
  }
  char container = 0;
  std::string contents;
  if (type[0] == 'a') {
    container = 'a';
    contents = type + 1;
  } else if (type[0] == '(' || type[0] == '{') {
    container = type[0] == '(' ? 'r' : 'e';
    contents.assign(type + 1, std::char_traits<char>::length(type) - 2);
  } else if (type[0] == 'v') {
    GVariant* inner = g_variant_get_variant(value);
    int r = sd_bus_message_open_container(m, 'v', g_variant_get_type_string(inner));
    if (r >= 0) r = append(m, inner);
    g_variant_unref(inner);
    return r < 0 ? r : sd_bus_message_close_container(m);
  } else {
    return -EINVAL;  // maybe types and handles have no use here
  }
  int r = sd_bus_message_open_container(m, container, contents.c_str());
  for (size_t i = 0, n = g_variant_n_children(value); r >= 0 && i < n; ++i) {
    GVariant* child = g_variant_get_child_value(value, i);
    r = append(m, child);
    g_variant_unref(child);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

GVariant* readBasic(sd_bus_message* m, char type) {
  union {
    uint8_t y;
    int b;
    int16_t n;
    uint16_t q;
    int32_t i;
    uint32_t u;
    int64_t x;
    uint64_t t;
    double d;
    const char* s;
  } v{};
  if (sd_bus_message_read_basic(m, type, &v) <= 0) return nullptr;
  switch (type) {
    case 'y':
      return g_variant_new_byte(v.y);
    case 'b':
      return g_variant_new_boolean(v.b);
    case 'n':
      return g_variant_new_int16(v.n);
    case 'q':
      return g_variant_new_uint16(v.q);
    case 'i':
      return g_variant_new_int32(v.i);
    case 'u':
      return g_variant_new_uint32(v.u);
    case 'x':
      return g_variant_new_int64(v.x);
    case 't':
      return g_variant_new_uint64(v.t);
    case 'd':
      return g_variant_new_double(v.d);
    // GVariant rejects strings that are not UTF-8; the bus has checked them.
    case 's':
      return g_variant_new_string(v.s);
    case 'o':
      return g_variant_new_object_path(v.s);
    case 'g':
      return g_variant_new_signature(v.s);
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
  bool ok = readAll(m, children);
  if (!ok || sd_bus_message_exit_container(m) < 0) {
    for (GVariant* c : children) g_variant_unref(g_variant_ref_sink(c));
    return nullptr;
  }
  switch (type) {
    case 'a': {
      // An empty array still needs its element type.
      GVariant* array = g_variant_new_array(G_VARIANT_TYPE(contents), children.data(), children.size());
      return array;
    }
    case 'r':
      return g_variant_new_tuple(children.data(), children.size());
    case 'e':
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
    if (r == 0) return true;
    if (r < 0) return false;
    GVariant* value = readOne(m, type, contents);
    if (!value) return false;
    out.push_back(value);
  }
}

}  // namespace

int appendArguments(sd_bus_message* message, GVariant* arguments) {
  if (!arguments) return 0;
  int r = 0;
  for (size_t i = 0, n = g_variant_n_children(arguments); r >= 0 && i < n; ++i) {
    GVariant* child = g_variant_get_child_value(arguments, i);
    r = append(message, child);
    g_variant_unref(child);
  }
  return r;
}

GVariant* bodyOf(sd_bus_message* message) {
  if (sd_bus_message_rewind(message, true) < 0) return nullptr;
  std::vector<GVariant*> values;
  if (!readAll(message, values)) {
    for (GVariant* v : values) g_variant_unref(g_variant_ref_sink(v));
    return nullptr;
  }
  return g_variant_new_tuple(values.data(), values.size());
}

}  // namespace orvik::atspi
