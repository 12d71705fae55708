/*
 * Turns each accessibility fact into the bus call that reads it, and decodes replies into plain
 * values. Property facts go through Properties.Get, whose reply boxes the value in a variant;
 * method facts read the reply tuple directly. first() hides that difference for almost every
 * decoder. Every decoder returns none or an empty result when the reply failed or has another
 * type. splitAllProperties breaks one GetAll reply back into separate facts and reports which
 * facts still need their own call.
 */
#include "platform/linux/atspi/Facts.h"

#include <cstring>
#include <string_view>

namespace orvik::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

Call method(const std::string& bus, const std::string& path, const char* interface, const char* name,
            GVariant* arguments, int timeoutMs) {
  return Call{bus, path, interface, name, arguments, timeoutMs};
}

Call property(const std::string& bus, const std::string& path, const char* interface, const char* name, int timeoutMs) {
  // The reply to Properties.Get is a tuple holding one variant, which first() unboxes.
  return Call{bus, path, kProperties, "Get", g_variant_new("(ss)", interface, name), timeoutMs};
}

// The first value of a reply tuple, unboxed from a property's "v".
Variant first(const Reply* reply) {
  if (!reply || !reply->ok() || !reply->value) return {};
  // A bare reply holds the value itself rather than a tuple around it.
  if (reply->bare) return reply->value.unboxed();
  if (g_variant_n_children(reply->value.get()) < 1) return {};
  return reply->value.child(0).unboxed();
}

// `type` is definite, so the type strings compare (cheaper than a type check, read for every fact).
bool is(const Variant& v, const char* type) { return v && std::strcmp(g_variant_get_type_string(v.get()), type) == 0; }

// The string children of a tuple, by place.
const char* stringAt(GVariant* tuple, size_t index, Variant& holder) {
  // The returned pointer stays valid only as long as `holder` keeps this child. Reusing the holder
  // frees the previous child, which is why a pair of strings is read through two holders.
  holder = Variant::take(g_variant_get_child_value(tuple, index));
  return g_variant_get_string(holder.get(), nullptr);
}

}  // namespace

Call allPropertiesCall(const std::string& bus, const std::string& path, int timeoutMs) {
  return Call{bus, path, kProperties, "GetAll", g_variant_new("(s)", kAccessible), timeoutMs};
}

FactSet splitAllProperties(const Reply& reply, FactSet together, Facts& into) {
  if (!reply.ok()) {
    // Failures other than a timeout or a vanished application leave every fact to be asked one by
    // one. A timeout or vanished application instead gives each fact the same failure and returns
    // an empty set, so that application is not asked a second time.
    if (reply.fault != Fault::TimedOut && reply.fault != Fault::Gone) return together;
    for (size_t f = 0; f < together.size(); ++f) {
      if (together.test(f)) into.put(static_cast<Fact>(f), reply);
    }
    return {};
  }
  auto put = [&](Fact fact, GVariant* value) {
    into.put(fact, Reply::answer(value));
    together.reset(static_cast<size_t>(fact));
  };
  Variant all = first(&reply);
  // A reply that is not a string-to-variant dictionary answers nothing, and every fact in
  // `together` is asked again.
  if (!is(all, "a{sv}")) return together;
  GVariantIter it;
  g_variant_iter_init(&it, all.get());
  const char* key = nullptr;
  GVariant* boxed = nullptr;
  // Keys not wanted, or whose values have an unexpected type, are skipped, and their facts stay in
  // the returned set.
  while (g_variant_iter_next(&it, "{&sv}", &key, &boxed)) {
    Variant value = Variant::take(boxed);
    std::string_view name(key);
    auto wanted = [&](Fact fact) { return together.test(static_cast<size_t>(fact)); };
    if (name == "Name" && wanted(Fact::Name) && is(value, "s")) {
      put(Fact::Name, g_variant_ref(value.get()));
    } else if (name == "Description" && wanted(Fact::Description) && is(value, "s")) {
      put(Fact::Description, g_variant_ref(value.get()));
    } else if (name == "Attributes" && wanted(Fact::Attributes) && is(value, "a{ss}")) {
      put(Fact::Attributes, g_variant_ref(value.get()));
    } else if (name == "ChildCount" && wanted(Fact::Children) && is(value, "i") &&
               g_variant_get_int32(value.get()) == 0) {
      put(Fact::Children, g_variant_new_array(G_VARIANT_TYPE("(so)"), nullptr, 0));
    }
  }
  return together;
}

Call callFor(Fact fact, const std::string& bus, const std::string& path, int timeoutMs, int textEnd) {
  switch (fact) {
    case Fact::Role:
      return method(bus, path, kAccessible, "GetRole", nullptr, timeoutMs);
    case Fact::Interfaces:
      return method(bus, path, kAccessible, "GetInterfaces", nullptr, timeoutMs);
    case Fact::States:
      return method(bus, path, kAccessible, "GetState", nullptr, timeoutMs);
    case Fact::Name:
      return property(bus, path, kAccessible, "Name", timeoutMs);
    case Fact::Description:
      return property(bus, path, kAccessible, "Description", timeoutMs);
    case Fact::HelpText:
      return property(bus, path, kAccessible, "HelpText", timeoutMs);
    case Fact::Extents:
      return method(bus, path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), timeoutMs);
    case Fact::Children:
      return method(bus, path, kAccessible, "GetChildren", nullptr, timeoutMs);
    case Fact::Parent:
      return property(bus, path, kAccessible, "Parent", timeoutMs);
    case Fact::Attributes:
      return method(bus, path, kAccessible, "GetAttributes", nullptr, timeoutMs);
    case Fact::CharacterCount:
      return property(bus, path, "org.a11y.atspi.Text", "CharacterCount", timeoutMs);
    case Fact::Caret:
      return property(bus, path, "org.a11y.atspi.Text", "CaretOffset", timeoutMs);
    case Fact::Selection:
      return method(bus, path, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", 0), timeoutMs);
    case Fact::Text:
      // textEnd -1 asks for the whole text, as Facts.h describes.
      return method(bus, path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, textEnd), timeoutMs);
    case Fact::Value:
      return property(bus, path, "org.a11y.atspi.Value", "CurrentValue", timeoutMs);
    case Fact::MinimumValue:
      return property(bus, path, "org.a11y.atspi.Value", "MinimumValue", timeoutMs);
    case Fact::MaximumValue:
      return property(bus, path, "org.a11y.atspi.Value", "MaximumValue", timeoutMs);
    case Fact::Actions:
      return method(bus, path, "org.a11y.atspi.Action", "GetActions", nullptr, timeoutMs);
    case Fact::DocumentUrl:
      return method(bus, path, "org.a11y.atspi.Document", "GetAttributeValue", g_variant_new("(s)", "DocURL"),
                    timeoutMs);
    // Count is not a fact. Like any value outside the switch, it falls through to the GetRole call
    // below.
    case Fact::Count:
      break;
  }
  return method(bus, path, kAccessible, "GetRole", nullptr, timeoutMs);
}

std::optional<uint32_t> roleIn(const Reply* reply) {
  Variant v = first(reply);
  if (!is(v, "u")) return std::nullopt;
  return g_variant_get_uint32(v.get());
}

std::optional<Interfaces> interfacesIn(const Reply* reply) {
  Variant v = first(reply);
  if (!is(v, "as")) return std::nullopt;
  Interfaces result;
  gsize n = g_variant_n_children(v.get());
  for (gsize i = 0; i < n; ++i) {
    Variant name = v.child(i);
    result.add(g_variant_get_string(name.get(), nullptr));
  }
  return result;
}

std::optional<States> statesIn(const Reply* reply) {
  Variant v = first(reply);
  if (!is(v, "au")) return std::nullopt;
  gsize n = 0;
  const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(v.get(), &n, sizeof(guint32)));
  // Missing words count as zero. For example, a reply with one word gives that word and 0 as the
  // second.
  return States::fromWords(n > 0 ? words[0] : 0, n > 1 ? words[1] : 0);
}

std::optional<std::string> stringIn(const Reply* reply) {
  Variant v = first(reply);
  if (!is(v, "s")) return std::nullopt;
  return std::string(g_variant_get_string(v.get(), nullptr));
}

std::optional<int32_t> intIn(const Reply* reply) {
  Variant v = first(reply);
  if (is(v, "i")) return g_variant_get_int32(v.get());
  // A uint32 above the int32 maximum comes out negative after this cast.
  if (is(v, "u")) return static_cast<int32_t>(g_variant_get_uint32(v.get()));
  return std::nullopt;
}

std::optional<double> doubleIn(const Reply* reply) {
  Variant v = first(reply);
  if (!is(v, "d")) return std::nullopt;
  return g_variant_get_double(v.get());
}

std::optional<Extents> extentsIn(const Reply* reply) {
  Variant v = first(reply);
  if (!is(v, "(iiii)")) return std::nullopt;
  // Four 32-bit integers, laid out as in memory.
  int32_t values[4] = {};
  // The size check ensures that exactly sixteen bytes are copied.
  if (g_variant_get_size(v.get()) != sizeof(values)) return std::nullopt;
  std::memcpy(values, g_variant_get_data(v.get()), sizeof(values));
  return Extents{values[0], values[1], values[2], values[3]};
}

std::vector<ObjectRef> objectsIn(const Reply* reply) {
  std::vector<ObjectRef> result;
  Variant v = first(reply);
  if (!is(v, "a(so)")) return result;
  gsize n = g_variant_n_children(v.get());
  result.reserve(n);
  Variant bus, path;
  for (gsize i = 0; i < n; ++i) {
    Variant pair = v.child(i);
    // Separate holders for bus and path keep both pointers valid until the ObjectRef has copied
    // them.
    result.push_back({stringAt(pair.get(), 0, bus), stringAt(pair.get(), 1, path)});
  }
  return result;
}

std::optional<ObjectRef> objectIn(const Reply* reply) {
  Variant v = first(reply);
  if (!is(v, "(so)")) return std::nullopt;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(v.get(), "(&s&o)", &bus, &path);
  return ObjectRef{bus, path};
}

std::map<std::string, std::string> dictionaryIn(const Reply* reply) {
  std::map<std::string, std::string> result;
  Variant v = first(reply);
  if (!is(v, "a{ss}")) return result;
  Variant key, value;
  for (gsize i = 0, n = g_variant_n_children(v.get()); i < n; ++i) {
    Variant entry = v.child(i);
    // Key and value use separate holders, so both strings stay valid while the map entry is
    // written, whichever side is evaluated first.
    result[stringAt(entry.get(), 0, key)] = stringAt(entry.get(), 1, value);
  }
  return result;
}

std::vector<std::string> actionNamesIn(const Reply* reply) {
  std::vector<std::string> result;
  Variant v = first(reply);
  if (!is(v, "a(sss)")) return result;
  Variant name;
  for (gsize i = 0, n = g_variant_n_children(v.get()); i < n; ++i) {
    Variant action = v.child(i);
    // Only the first of each action's three strings is kept.
    result.emplace_back(stringAt(action.get(), 0, name));
  }
  return result;
}

std::optional<std::pair<int32_t, int32_t>> pairIn(const Reply* reply) {
  // This decoder does not use first(). The two integers are the reply tuple's own two values, so a
  // bare reply or one of another shape is rejected.
  if (!reply || !reply->ok() || !reply->value || reply->bare ||
      !g_variant_is_of_type(reply->value.get(), G_VARIANT_TYPE("(ii)"))) {
    return std::nullopt;
  }
  int32_t a = 0;
  int32_t b = 0;
  g_variant_get(reply->value.get(), "(ii)", &a, &b);
  return std::pair{a, b};
}

}  // namespace orvik::atspi
