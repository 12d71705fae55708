/*
 * Lists and performs an element's actions: named reads the element's bus action names through the
 * fact reader and maps them, and perform calls DoAction with the bus index of the first entry
 * whose mapped name matches.
 */
#include "platform/linux/atspi/Actions.h"

#include "platform/linux/atspi/ActionNames.h"
#include "platform/linux/atspi/Roles.h"

namespace orvik::atspi {
namespace {

namespace ax = platform::ax;

platform::AXError named(Context& context, Node& node, std::vector<NamedAction>& out) {
  out.clear();
  // Applications, and elements without the Action interface, have no actions; both answer success
  // with an empty list.
  if (node.entry.application()) return ax::kSuccess;
  if (auto e = ensureRole(context, node); e != ax::kSuccess) return e;
  if (!node.entry.interfaces->has(Interface::Action)) return ax::kSuccess;
  Facts f = context.reader.read(Target{node.id, &node.entry, facts({Fact::Actions})}, node.timeoutMs);
  const Reply* reply = f.get(Fact::Actions);
  if (!reply->ok()) return axError(reply->fault, ax::kActionUnsupported);
  // Only the role is mapped, with no states or parent, since it serves just to tell whether
  // "activate" means confirming a text entry.
  auto mapped = mapRole(*node.entry.role, {}, std::nullopt, false).role;
  out = namedActions(actionNamesIn(reply), mapped == "AXTextField" || mapped == "AXTextArea");
  return ax::kSuccess;
}

}  // namespace

platform::AXError actionNames(Context& context, Node& node, std::vector<std::string>& out) {
  std::vector<NamedAction> actions;
  if (auto e = named(context, node, actions); e != ax::kSuccess) return e;
  out.clear();
  for (const auto& a : actions) out.push_back(a.name);
  return ax::kSuccess;
}

platform::AXError perform(Context& context, Node& node, const std::string& action) {
  context.reader.forgetAll();
  std::vector<NamedAction> actions;
  if (auto e = named(context, node, actions); e != ax::kSuccess) return e;
  for (const auto& a : actions) {
    if (a.name != action) continue;
    Reply reply = context.calls->call({node.entry.bus, node.entry.path, "org.a11y.atspi.Action", "DoAction",
                                       g_variant_new("(i)", a.index), node.timeoutMs});
    if (!reply.ok()) return axError(reply.fault, ax::kActionUnsupported);
    Variant done = reply.value.child(0);
    // Only an explicit false in the reply counts as failure; an empty or non-boolean reply is
    // taken as done.
    if (done && g_variant_is_of_type(done.get(), G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(done.get())) {
      return ax::kFailure;
    }
    return ax::kSuccess;
  }
  return ax::kActionUnsupported;
}

}  // namespace orvik::atspi
