/*
 * Setting attributes of an element over AT-SPI: isSettable reports from the element's role,
 * interfaces and states whether a name can be written, and writeAttribute turns a value into calls
 * on EditableText, Value (through the Properties interface), Component or Text. Both call
 * ensureRole first, because they then read *node.entry.role and *node.entry.interfaces without a
 * check. Single calls go through ask, which maps a transport fault to an AXError and a boolean
 * false answer to kFailure. Facts that a write needs (selection, caret, value bounds, states) come
 * from context.reader in one batch per step.
 */
#include "platform/linux/atspi/AttributeWriter.h"

#include <algorithm>

#include "platform/linux/atspi/Roles.h"
#include "platform/linux/atspi/Text.h"

namespace orvik::atspi {
namespace {

namespace ax = platform::ax;
using platform::AXValue;

constexpr const char* kEditable = "org.a11y.atspi.EditableText";
constexpr const char* kText = "org.a11y.atspi.Text";

// Progress and level bars and text roles never count as settable through the Value interface,
// whatever their states say.
bool valueRole(uint32_t role) {
  auto r = static_cast<Role>(role);
  return r != Role::ProgressBar && r != Role::LevelBar && !isTextRole(role);
}

// A call answering one truth value; false is a refusal.
platform::AXError ask(Context& context, const Node& node, const char* interface, const char* method, GVariant* args) {
  Reply reply = context.calls->call({node.entry.bus, node.entry.path, interface, method, args, node.timeoutMs});
  if (!reply.ok()) return axError(reply.fault);
  Variant v = reply.value.child(0);
  // Only an explicit boolean false counts as a refusal; an empty body or one that is not a boolean
  // counts as success.
  if (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(v.get())) {
    return ax::kFailure;
  }
  return ax::kSuccess;
}

platform::AXError setSelection(Context& context, const Node& node, int64_t start, int64_t end) {
  // An empty range is a caret move: the first selection is dropped if there is one, with its
  // result ignored, and then the caret is placed. Here a failed GetNSelections is tolerated, while
  // in the range case below its fault is returned. Example: location 5, length 0 sets the caret to
  // 5.
  if (start == end) {
    Reply count = context.calls->call({node.entry.bus, node.entry.path, kText, "GetNSelections", nullptr, node.timeoutMs});
    if (count.ok()) {
      auto n = intIn(&count);
      if (n && *n > 0) ask(context, node, kText, "RemoveSelection", g_variant_new("(i)", 0));
    }
    return ask(context, node, kText, "SetCaretOffset", g_variant_new("(i)", static_cast<int32_t>(start)));
  }
  Reply count = context.calls->call({node.entry.bus, node.entry.path, kText, "GetNSelections", nullptr, node.timeoutMs});
  if (!count.ok()) return axError(count.fault);
  auto n = intIn(&count);
  // An existing selection 0 is replaced; with none, a new one is added.
  if (n && *n > 0) {
    return ask(context, node, kText, "SetSelection",
               g_variant_new("(iii)", 0, static_cast<int32_t>(start), static_cast<int32_t>(end)));
  }
  return ask(context, node, kText, "AddSelection",
             g_variant_new("(ii)", static_cast<int32_t>(start), static_cast<int32_t>(end)));
}

// The new text replaces the selection, or goes in at the caret, and the
// caret ends after it.
platform::AXError replaceSelection(Context& context, const Node& node, const std::string& text) {
  Facts f = context.reader.read(Target{node.id, &node.entry, facts({Fact::Selection, Fact::Caret})}, node.timeoutMs);
  auto selection = pairIn(f.get(Fact::Selection));
  auto caret = intIn(f.get(Fact::Caret));
  // This fails only when neither the selection nor the caret could be read, and it reports the
  // caret's fault.
  if (!caret && !selection) return axError(f.get(Fact::Caret)->fault);
  int32_t start = caret.value_or(0);
  int32_t end = start;
  // An empty or reversed selection is ignored, so the text goes in at the caret, or at 0 when the
  // caret is unknown.
  if (selection && selection->second > selection->first) {
    start = selection->first;
    end = selection->second;
  }
  if (end > start) {
    if (auto e = ask(context, node, kEditable, "DeleteText", g_variant_new("(ii)", start, end)); e != ax::kSuccess) {
      return e;
    }
  }
  // The length the call takes is in bytes; the caret moves in characters.
  auto bytes = static_cast<int32_t>(text.size());
  // Example: selection (2,5) is deleted, and "héllo" goes in at 2 with a byte length of 6. The
  // caret is then set to 2+5=7.
  auto length = static_cast<int32_t>(codePoints(text));
  if (auto e = ask(context, node, kEditable, "InsertText", g_variant_new("(isi)", start, text.c_str(), bytes));
      e != ax::kSuccess) {
    return e;
  }
  // The caret move's result is ignored: once the insert succeeds, the write counts as done.
  ask(context, node, kText, "SetCaretOffset", g_variant_new("(i)", start + length));
  return ax::kSuccess;
}

}  // namespace

platform::AXError isSettable(Context& context, Node& node, const std::string& name, bool& out) {
  // Because out starts false, every early return, including a failed role or state read, leaves
  // the name not settable.
  out = false;
  if (node.entry.application()) return ax::kSuccess;
  if (auto e = ensureRole(context, node); e != ax::kSuccess) return e;
  uint32_t role = *node.entry.role;
  Interfaces ifs = *node.entry.interfaces;
  Facts f = context.reader.read(Target{node.id, &node.entry, facts({Fact::States})}, node.timeoutMs);
  auto states = statesIn(f.get(Fact::States));
  if (!states) return axError(f.get(Fact::States)->fault);
  bool editable = ifs.has(Interface::EditableText) && states->has(State::Editable) && !states->has(State::ReadOnly);
  if (name == "AXValue") {
    out = (editable && isTextRole(role)) ||
          (ifs.has(Interface::Value) && valueRole(role) && !states->has(State::ReadOnly));
  } else if (name == "AXFocused") {
    out = states->has(State::Focusable);
  } else if (name == "AXSelectedText") {
    out = editable && ifs.has(Interface::Text);
  } else if (name == "AXSelectedTextRange") {
    out = ifs.has(Interface::Text);
  }
  return ax::kSuccess;
}

platform::AXError writeAttribute(Context& context, Node& node, const std::string& name, const AXValue& value) {
  // forgetAll is called before anything else, including the early refusals below.
  context.reader.forgetAll();
  if (node.entry.application()) return ax::kAttributeUnsupported;
  if (auto e = ensureRole(context, node); e != ax::kSuccess) return e;
  Interfaces ifs = *node.entry.interfaces;
  if (name == "AXValue") {
    if (const auto* text = value.get<std::string>()) {
      if (!ifs.has(Interface::EditableText)) return ax::kAttributeUnsupported;
      return ask(context, node, kEditable, "SetTextContents", g_variant_new("(s)", text->c_str()));
    }
    std::optional<double> number;
    if (const auto* i = value.get<int64_t>()) number = static_cast<double>(*i);
    if (const auto* d = value.get<double>()) number = *d;
    if (!number) return ax::kIllegalArgument;
    if (!ifs.has(Interface::Value)) return ax::kAttributeUnsupported;
    // A scroll bar takes a fraction: with min 10 and max 110, a value of 0.25 becomes 35, and 1.5
    // clamps to 110. If either bound is unreadable, the number is sent unchanged.
    if (static_cast<Role>(*node.entry.role) == Role::ScrollBar) {
      Facts f = context.reader.read(
          Target{node.id, &node.entry, facts({Fact::MinimumValue, Fact::MaximumValue})}, node.timeoutMs);
      auto low = doubleIn(f.get(Fact::MinimumValue));
      auto high = doubleIn(f.get(Fact::MaximumValue));
      if (low && high) number = *low + std::clamp(*number, 0.0, 1.0) * (*high - *low);
    }
    Reply reply = context.calls->call({node.entry.bus, node.entry.path, "org.freedesktop.DBus.Properties", "Set",
                                       g_variant_new("(ssv)", "org.a11y.atspi.Value", "CurrentValue",
                                                     g_variant_new_double(*number)),
                                       node.timeoutMs});
    // Only the transport fault decides the result; the reply body is not examined.
    return axError(reply.fault);
  }
  if (name == "AXFocused") {
    const bool* on = value.get<bool>();
    if (!on) return ax::kIllegalArgument;
    // A false value succeeds without any call: focus is only ever grabbed, never released.
    if (!*on) return ax::kSuccess;
    return ask(context, node, "org.a11y.atspi.Component", "GrabFocus", nullptr);
  }
  if (name == "AXSelectedTextRange") {
    const auto* range = value.get<platform::AXRange>();
    // Negative parts are rejected before the interface check, so bad input gives kIllegalArgument
    // even on elements without Text.
    if (!range || range->location < 0 || range->length < 0) return ax::kIllegalArgument;
    if (!ifs.has(Interface::Text)) return ax::kAttributeUnsupported;
    return setSelection(context, node, range->location, range->location + range->length);
  }
  if (name == "AXSelectedText") {
    const auto* text = value.get<std::string>();
    if (!text) return ax::kIllegalArgument;
    if (!ifs.has(Interface::EditableText) || !ifs.has(Interface::Text)) return ax::kAttributeUnsupported;
    return replaceSelection(context, node, *text);
  }
  return ax::kAttributeUnsupported;
}

}  // namespace orvik::atspi
