/*
 * Reads accessibility attributes of elements and applications from AT-SPI facts. readAttributes
 * collects the facts every requested name needs into one batch. When the element's role and
 * interfaces are not yet known, it asks for them as well, then reads the role-dependent facts in a
 * second batch and merges the two. Each name is then decoded from the shared replies: a failure
 * for one name becomes an error value in its place, while a time-out or a vanished object fails
 * the whole read. readSystemWide finds the front application and its focused element.
 */
#include "platform/linux/atspi/AttributeReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/linux/atspi/Relations.h"
#include "platform/linux/atspi/Roles.h"

namespace orvik::atspi {
namespace {

namespace ax = platform::ax;
using platform::AXElement;
using platform::AXErrorValue;
using platform::AXValue;

struct Result {
  AXValue value;
  platform::AXError error = ax::kSuccess;
};
Result fail(platform::AXError e) { return {{}, e}; }

// Facts an attribute needs before the role is known.
FactSet plainNeeds(const std::string& name, bool application) {
  // For an application only the title is a fact of its own; windows, focus and the menu bar are
  // found through other lookups during decoding.
  if (application) {
    if (name == "AXTitle") return facts({Fact::Name});
    return {};
  }
  // Role and subrole need the states because mapRole takes them into account.
  if (name == "AXRole" || name == "AXSubrole") return facts({Fact::States});
  if (name == "AXTitle" || name == "AXValue") return facts({Fact::Name, Fact::States});
  if (name == "AXDescription") return facts({Fact::Description});
  if (name == "AXHelp") return facts({Fact::HelpText});
  if (name == "AXEnabled" || name == "AXFocused" || name == "AXSelected" || name == "AXMinimized" ||
      name == "AXMain" || name == "AXExpanded") {
    return facts({Fact::States});
  }
  if (name == "AXPosition" || name == "AXSize" || name == "AXFrame") return facts({Fact::Extents});
  if (name == "AXChildren" || name == "AXVerticalScrollBar" || name == "AXHorizontalScrollBar" ||
      name == "AXContents") {
    return facts({Fact::Children});
  }
  return {};
}

// Facts that depend on role and interfaces.
FactSet roleNeeds(const std::string& name, uint32_t role, Interfaces ifs, bool application) {
  // Toggle roles need nothing more, since their value comes from the states plainNeeds already
  // asked for. A scroll bar also needs its range because its value is reported as a fraction of
  // it.
  if (application) return {};
  if (name == "AXValue") {
    if (isToggleRole(role)) return {};
    if (ifs.has(Interface::Value) && !isTextRole(role)) {
      FactSet set = facts({Fact::Value});
      if (static_cast<Role>(role) == Role::ScrollBar) set |= facts({Fact::MinimumValue, Fact::MaximumValue});
      return set;
    }
    if (ifs.has(Interface::Text) && isTextRole(role)) return facts({Fact::Text});
    return {};
  }
  if (name == "AXPlaceholderValue") return takesPlaceholder(role) ? facts({Fact::Attributes}) : FactSet{};
  if (name == "AXMinValue") return ifs.has(Interface::Value) ? facts({Fact::MinimumValue}) : FactSet{};
  if (name == "AXMaxValue") return ifs.has(Interface::Value) ? facts({Fact::MaximumValue}) : FactSet{};
  // A web page's address is on its document, which need not have text.
  if (name == "AXURL") return ifs.has(Interface::Document) ? facts({Fact::DocumentUrl}) : FactSet{};
  // The remaining attributes are text properties and need the Text interface.
  if (!ifs.has(Interface::Text)) return {};
  if (name == "AXNumberOfCharacters") return facts({Fact::CharacterCount});
  if (name == "AXSelectedTextRange") return facts({Fact::Selection, Fact::Caret});
  if (name == "AXSelectedText") return facts({Fact::Selection, Fact::Text});
  return {};
}

// An element's name as the user would see it: a toolkit's class-name
// stand-in for a missing label ("GtkToggleButton") is no name.
std::optional<std::string> shownName(const Node& node, const Reply* reply) {
  auto name = stringIn(reply);
  // Only applications flagged classNamesAsNames are checked, and only names of at least four
  // characters starting with "Gtk".
  if (!name || !node.app.classNamesAsNames || name->size() < 4 || name->compare(0, 3, "Gtk") != 0) return name;
  // Example: "GtkToggleButton" has an upper-case letter after the prefix and is all letters and
  // digits, so it is emptied; "Gtk label" has a space and "Gtkish" a lower-case fourth letter, so
  // both stay. A cleared name is an empty string, not a missing one.
  bool className = std::isupper(static_cast<unsigned char>((*name)[3])) &&
                   std::all_of(name->begin(), name->end(), [](unsigned char c) { return std::isalnum(c); });
  if (className) name->clear();
  return name;
}

// State of one readAttributes call: role is 0 and interfaces empty when they are unknown, as for
// an application, and the windows are read at most once, on first need.
struct Decoding {
  Context& context;
  Node& node;
  const Facts& facts;
  uint32_t role;
  Interfaces ifs;
  // An application's windows, read once for all the attributes of one read.
  std::optional<std::vector<TopLevel>> topLevels;
};

const std::vector<TopLevel>& topLevelsOf(Decoding& d) {
  if (!d.topLevels) d.topLevels = topLevels(d.context, d.node);
  return *d.topLevels;
}

std::optional<States> statesOf(const Decoding& d) { return statesIn(d.facts.get(Fact::States)); }

// Explains why a fact yielded no value: not asked for means unsupported, a failed reply gives its
// fault, and a reply that arrived but could not be decoded gives kFailure.
platform::AXError faultOf(const Decoding& d, Fact f) {
  const Reply* r = d.facts.get(f);
  if (!r) return ax::kAttributeUnsupported;
  if (!r->ok()) return axError(r->fault);
  return ax::kFailure;
}

Result stateFlag(const Decoding& d, State s) {
  auto states = statesOf(d);
  if (!states) return fail(faultOf(d, Fact::States));
  return {AXValue(states->has(s))};
}

// The parent's role is used only when the parent is already in the element registry; the element
// counts as top-level when its window is itself.
AXRoles rolesOf(const Decoding& d, States states) {
  std::optional<uint32_t> parentRole;
  if (d.node.entry.parent) {
    if (auto parent = d.context.elements.find(*d.node.entry.parent)) parentRole = parent->role;
  }
  bool topLevel = d.node.entry.window && *d.node.entry.window == d.node.id;
  return mapRole(d.role, states, parentRole, topLevel);
}

// Codepoint-indexed substring of UTF-8 text.
std::string characters(const std::string& text, int64_t from, int64_t to) {
  // Walks byte positions up to and including the end, counting a codepoint at every byte that is
  // not a continuation byte (10xxxxxx). Example: in "añb" (a, C3 B1, b) with from 1 and to 2,
  // begin is byte 1 and the loop stops at byte 3, giving "ñ". A `to` past the last codepoint
  // leaves the end at the text's end; a `from` past it, or above `to`, gives an empty string.
  size_t begin = std::string::npos;
  size_t end = text.size();
  int64_t index = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    bool boundary = i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (!boundary) continue;
    if (index == from && begin == std::string::npos) begin = i;
    if (index == to) {
      end = i;
      break;
    }
    ++index;
  }
  if (begin == std::string::npos) return {};
  return text.substr(begin, end - begin);
}

Result elementValue(Context& context, std::optional<uint64_t> node) {
  if (!node) return fail(ax::kNoValue);
  // A handle with node 0 is reported as no value.
  auto handle = context.elements.handle(*node);
  if (handle.node == 0) return fail(ax::kNoValue);
  return {AXValue(handle)};
}

Result elementList(Context& context, const std::vector<uint64_t>& nodes) {
  platform::AXArray list;
  list.reserve(nodes.size());
  for (uint64_t n : nodes) list.emplace_back(context.elements.handle(n));
  return {AXValue(std::move(list))};
}

Result value(const Decoding& d) {
  auto states = statesOf(d);
  // Toggles report 0, 1 or 2: indeterminate is tested first, then checked, pressed, or a selected
  // page tab counts as on.
  if (isToggleRole(d.role)) {
    if (!states) return fail(faultOf(d, Fact::States));
    if (states->has(State::Indeterminate)) return {AXValue(2)};
    bool on = states->has(State::Checked) || states->has(State::Pressed) ||
              (static_cast<Role>(d.role) == Role::PageTab && states->has(State::Selected));
    return {AXValue(on ? 1 : 0)};
  }
  // The Value fact is present only when roleNeeds asked for it, so the order of these branches
  // follows the role: toggle, numeric value, text, then static text's name.
  if (d.facts.has(Fact::Value)) {
    auto current = doubleIn(d.facts.get(Fact::Value));
    if (!current) return fail(faultOf(d, Fact::Value));
    if (static_cast<Role>(d.role) == Role::ScrollBar) {
      // A scroll bar's value is its position as a fraction of its range.
      auto low = doubleIn(d.facts.get(Fact::MinimumValue));
      auto high = doubleIn(d.facts.get(Fact::MaximumValue));
      // Example: value 30 on a range 0 to 200 gives 0.15, clamped to 0..1; an empty or reversed
      // range falls through to the raw value.
      if (low && high && *high > *low) return {AXValue(std::clamp((*current - *low) / (*high - *low), 0.0, 1.0))};
    }
    // Whole numbers smaller than 1e15 in magnitude come back as integers, 5.0 as 5, while 5.5
    // stays a double.
    if (std::nearbyint(*current) == *current && std::fabs(*current) < 1e15) {
      return {AXValue(static_cast<int64_t>(*current))};
    }
    return {AXValue(*current)};
  }
  if (d.facts.has(Fact::Text)) {
    auto text = stringIn(d.facts.get(Fact::Text));
    if (!text) return fail(faultOf(d, Fact::Text));
    return {AXValue(std::move(*text))};
  }
  if (rolesOf(d, states.value_or(States{})).role == "AXStaticText") {
    auto name = shownName(d.node, d.facts.get(Fact::Name));
    if (!name) return fail(faultOf(d, Fact::Name));
    return {AXValue(std::move(*name))};
  }
  return fail(ax::kAttributeUnsupported);
}

Result position(const Decoding& d, bool wantPosition) {
  auto extents = extentsIn(d.facts.get(Fact::Extents));
  if (!extents) return fail(faultOf(d, Fact::Extents));
  // Widgets never allocated (a notebook's only tab when tabs are not shown)
  // report a size of -1.
  if (!extents->placed() || extents->width < 0 || extents->height < 0) return fail(ax::kNoValue);
  // A window's frame is the one the window list and its pictures know.
  if (auto frame = windowFrameOf(d.context, d.node)) {
    if (!wantPosition) return {AXValue(platform::Size{frame->width, frame->height})};
    return {AXValue(platform::Point{frame->x, frame->y})};
  }
  if (!wantPosition) return {AXValue(platform::Size{double(extents->width), double(extents->height)})};
  // Only the position needs the origin; a size is returned from the extents alone.
  auto origin = originFor(d.context, d.node);
  if (!origin) return fail(ax::kNoValue);
  return {AXValue(platform::Point{extents->x + origin->x, extents->y + origin->y})};
}

Result selectedRange(const Decoding& d) {
  auto selection = pairIn(d.facts.get(Fact::Selection));
  // A non-empty selection is reported as start and length: (3, 7) gives {3, 4}. Otherwise the
  // caret, with a negative offset taken as 0, gives an empty range there.
  if (selection && selection->second > selection->first) {
    return {AXValue(platform::AXRange{selection->first, selection->second - selection->first})};
  }
  auto caret = intIn(d.facts.get(Fact::Caret));
  if (!caret) return fail(faultOf(d, Fact::Caret));
  return {AXValue(platform::AXRange{std::max<int32_t>(*caret, 0), 0})};
}

Result decodeNode(const std::string& name, Decoding& d) {
  Context& context = d.context;
  if (name == "AXRole" || name == "AXSubrole") {
    auto states = statesOf(d);
    // Missing states do not fail the role; it is mapped with empty states instead.
    auto roles = rolesOf(d, states.value_or(States{}));
    if (name == "AXRole") return {AXValue(roles.role)};
    if (!roles.subrole) return fail(ax::kNoValue);
    return {AXValue(*roles.subrole)};
  }
  if (name == "AXTitle") {
    // Static text shows its text as its value, not as a title.
    if (rolesOf(d, statesOf(d).value_or(States{})).role == "AXStaticText") return fail(ax::kNoValue);
    auto text = shownName(d.node, d.facts.get(Fact::Name));
    if (!text) return fail(faultOf(d, Fact::Name));
    return {AXValue(std::move(*text))};
  }
  if (name == "AXDescription" || name == "AXHelp") {
    auto text = stringIn(d.facts.get(name == "AXHelp" ? Fact::HelpText : Fact::Description));
    if (!text) return fail(faultOf(d, name == "AXHelp" ? Fact::HelpText : Fact::Description));
    return {AXValue(std::move(*text))};
  }
  if (name == "AXValue") return value(d);
  // The attributes were only asked for roles that take a placeholder, so their absence means
  // unsupported; an empty placeholder means no value.
  if (name == "AXPlaceholderValue") {
    if (!d.facts.has(Fact::Attributes)) return fail(ax::kAttributeUnsupported);
    auto attributes = dictionaryIn(d.facts.get(Fact::Attributes));
    auto it = attributes.find("placeholder-text");
    if (it == attributes.end() || it->second.empty()) return fail(ax::kNoValue);
    return {AXValue(it->second)};
  }
  if (name == "AXMinValue" || name == "AXMaxValue") {
    Fact f = name == "AXMinValue" ? Fact::MinimumValue : Fact::MaximumValue;
    auto v = doubleIn(d.facts.get(f));
    if (!v) return fail(faultOf(d, f));
    return {AXValue(*v)};
  }
  if (name == "AXEnabled") {
    auto states = statesOf(d);
    if (!states) return fail(faultOf(d, Fact::States));
    // Either the sensitive or the enabled state counts as enabled.
    return {AXValue(states->has(State::Sensitive) || states->has(State::Enabled))};
  }
  if (name == "AXFocused") return stateFlag(d, State::Focused);
  if (name == "AXSelected") return stateFlag(d, State::Selected);
  if (name == "AXExpanded") return stateFlag(d, State::Expanded);
  if (name == "AXMinimized" || name == "AXMain") {
    // Minimized and main exist only for elements that map to a window, read from the iconified and
    // active states.
    if (rolesOf(d, statesOf(d).value_or(States{})).role != "AXWindow") return fail(ax::kAttributeUnsupported);
    return stateFlag(d, name == "AXMinimized" ? State::Iconified : State::Active);
  }
  if (name == "AXPosition") return position(d, true);
  if (name == "AXSize") return position(d, false);
  if (name == "AXChildren") return elementList(context, visibleChildren(context, d.node, d.facts.get(Fact::Children)));
  if (name == "AXVerticalScrollBar" || name == "AXHorizontalScrollBar" || name == "AXContents") {
    // Scroll bars and contents are only answered for scroll panes. The children are read again one
    // by one: contents keep every non-bar child, unwrapping a viewport into its own children, and
    // a bar request returns the first bar whose states show the asked-for orientation.
    if (static_cast<Role>(d.role) != Role::ScrollPane) return fail(ax::kAttributeUnsupported);
    std::vector<uint64_t> matching;
    for (uint64_t child : visibleChildren(context, d.node, d.facts.get(Fact::Children))) {
      auto entry = context.elements.find(child);
      bool bar = entry && entry->role && static_cast<Role>(*entry->role) == Role::ScrollBar;
      if (name == "AXContents") {
        if (bar) continue;
        // GTK shows the contents through a viewport as large as the view;
        // the contents are what the viewport holds, at their full size.
        auto viewport = entry && entry->role && static_cast<Role>(*entry->role) == Role::Viewport
                            ? resolveNode(context, child)
                            : std::nullopt;
        if (!viewport) {
          matching.push_back(child);
          continue;
        }
        Facts f = context.reader.read(Target{viewport->id, &viewport->entry, facts({Fact::Children})},
                                      viewport->timeoutMs);
        for (uint64_t inner : visibleChildren(context, *viewport, f.get(Fact::Children))) matching.push_back(inner);
        continue;
      }
      if (!bar) continue;
      auto node = resolveNode(context, child);
      if (!node) continue;
      Facts f = context.reader.read(Target{node->id, &node->entry, facts({Fact::States})}, node->timeoutMs);
      auto states = statesIn(f.get(Fact::States));
      if (states && states->has(name == "AXVerticalScrollBar" ? State::Vertical : State::Horizontal)) {
        return elementValue(context, child);
      }
    }
    if (name == "AXContents") return elementList(context, matching);
    return fail(ax::kNoValue);
  }
  if (name == "AXParent") return elementValue(context, parentOf(context, d.node));
  if (name == "AXWindow" || name == "AXTopLevelUIElement") return elementValue(context, windowOf(context, d.node));
  // Text attributes of an element without the Text interface are unsupported, before any of their
  // facts is looked at.
  if (!d.ifs.has(Interface::Text) &&
      (name == "AXNumberOfCharacters" || name == "AXSelectedTextRange" || name == "AXSelectedText")) {
    return fail(ax::kAttributeUnsupported);
  }
  if (name == "AXNumberOfCharacters") {
    auto n = intIn(d.facts.get(Fact::CharacterCount));
    if (!n) return fail(faultOf(d, Fact::CharacterCount));
    return {AXValue(static_cast<int64_t>(*n))};
  }
  if (name == "AXSelectedTextRange") return selectedRange(d);
  if (name == "AXSelectedText") {
    auto selection = pairIn(d.facts.get(Fact::Selection));
    auto text = stringIn(d.facts.get(Fact::Text));
    // A failed text read fails even an empty selection; once the text is read, an empty or missing
    // selection gives an empty string.
    if (!text) return fail(faultOf(d, Fact::Text));
    if (!selection || selection->second <= selection->first) return {AXValue(std::string())};
    return {AXValue(characters(*text, selection->first, selection->second))};
  }
  if (name == "AXURL") {
    auto url = stringIn(d.facts.get(Fact::DocumentUrl));
    if (!url || url->empty()) return fail(ax::kNoValue);
    return {AXValue(platform::AXURL{*url})};
  }
  return fail(ax::kAttributeUnsupported);
}

Result decodeApplication(const std::string& name, Decoding& d) {
  Context& context = d.context;
  if (name == "AXRole") return {AXValue("AXApplication")};
  if (name == "AXTitle") {
    auto text = stringIn(d.facts.get(Fact::Name));
    if (!text) return fail(faultOf(d, Fact::Name));
    return {AXValue(std::move(*text))};
  }
  // Windows and children are both the application's top-level windows, and the focused and main
  // window are both the active one among them.
  if (name == "AXWindows" || name == "AXChildren") {
    std::vector<uint64_t> windows;
    for (const auto& top : topLevelsOf(d)) windows.push_back(top.node);
    return elementList(context, windows);
  }
  if (name == "AXFocusedWindow" || name == "AXMainWindow") {
    return elementValue(context, activeAmong(topLevelsOf(d)));
  }
  if (name == "AXFocusedUIElement") return elementValue(context, focusedElementOf(context, d.node));
  if (name == "AXMenuBar") return elementValue(context, menuBarOf(context, d.node));
  return fail(ax::kAttributeUnsupported);
}

bool timedOut(const Facts& facts) {
  for (const auto& reply : facts.replies) {
    if (reply && reply->fault == Fault::TimedOut) return true;
  }
  return false;
}

}  // namespace

platform::AXError readAttributes(Context& context, Node& node, const std::vector<std::string>& names,
                                 std::vector<AXValue>& out) {
  bool application = node.entry.application();
  FactSet first;
  for (const auto& name : names) first |= plainNeeds(name, application);
  // Role and interfaces already stored in the registry save a round trip: their role-dependent
  // facts join the first batch.
  bool roleKnown = node.entry.role && node.entry.interfaces;
  if (!application && !roleKnown) first |= facts({Fact::Role, Fact::Interfaces});
  int textEnd = textEndFor(node.app);
  if (roleKnown) {
    for (const auto& name : names) first |= roleNeeds(name, *node.entry.role, *node.entry.interfaces, application);
  }
  Facts facts = context.reader.read(Target{node.id, &node.entry, first, textEnd}, node.timeoutMs);
  if (!application && !roleKnown) {
    auto role = roleIn(facts.get(Fact::Role));
    auto interfaces = interfacesIn(facts.get(Fact::Interfaces));
    if (!role || !interfaces) {
      const Reply* r = facts.get(Fact::Role);
      // Without role and interfaces nothing can be decoded: the role reply's fault is returned
      // when it failed, else kFailure.
      return r && !r->ok() ? axError(r->fault) : ax::kFailure;
    }
    // Stored in the registry and in this node, so later reads of the same element need one batch.
    context.elements.setRole(node.id, *role, *interfaces);
    node.entry.role = role;
    node.entry.interfaces = interfaces;
    FactSet second;
    for (const auto& name : names) second |= roleNeeds(name, *role, *interfaces, false);
    if (second.any()) {
      Facts more = context.reader.read(Target{node.id, &node.entry, second, textEnd}, node.timeoutMs);
      // Replies are indexed by fact, so the second batch fills in its facts over the first's.
      for (size_t f = 0; f < more.replies.size(); ++f) {
        if (more.replies[f]) facts.replies[f] = std::move(more.replies[f]);
      }
    }
  }
  // A time-out in any reply fails the whole read before a gone object is looked for, so a reply
  // set holding both reports cannot-complete rather than invalid.
  if (timedOut(facts)) return ax::kCannotComplete;
  // An object that is gone answers "unknown object" to everything.
  for (const auto& reply : facts.replies) {
    if (reply && reply->fault == Fault::Gone) return ax::kInvalidUIElement;
  }
  Decoding decoding{context, node, facts, node.entry.role.value_or(0), node.entry.interfaces.value_or(Interfaces{}), {}};
  out.clear();
  out.reserve(names.size());
  for (const auto& name : names) {
    Result r = application ? decodeApplication(name, decoding) : decodeNode(name, decoding);
    out.push_back(r.error == ax::kSuccess ? std::move(r.value) : AXValue(AXErrorValue{r.error, true}));
  }
  // Reading related elements (children, windows, focus) may have met the
  // time-out too; what they found is then incomplete.
  if (context.calls->silent(node.entry.bus)) return ax::kCannotComplete;
  return ax::kSuccess;
}

platform::AXError readSystemWide(Context& context, const std::string& name, platform::AXValue& out) {
  if (name != "AXFocusedApplication" && name != "AXFocusedUIElement") return ax::kAttributeUnsupported;
  std::optional<pid_t> front;
  // The application that last activated a window is tried first. Its window is read in one batch
  // together with the element it last reported focused, and it is the front one only if the window
  // is still active.
  if (auto last = context.focus.lastActivated()) {
    if (auto window = resolveNode(context, last->second)) {
      // The element that application last said was focused is read in the
      // same batch; in a walk the focus lookup below then finds it kept.
      std::vector<Target> batch{{window->id, &window->entry, facts({Fact::States}), -1}};
      std::optional<Node> hint;
      if (auto focused = context.focus.focusedIn(last->first); focused && name == "AXFocusedUIElement") {
        hint = resolveNode(context, *focused);
      }
      if (hint) batch.push_back({hint->id, &hint->entry, facts({Fact::States}), -1});
      auto results = context.reader.read(batch, window->timeoutMs);
      auto states = statesIn(results[0].get(Fact::States));
      if (states && states->has(State::Active)) front = last->first;
      if (hint) context.reader.keep(hint->id, std::move(results[1]));
    }
  }
  if (!front) {
    // Otherwise every application is tried in the order all() returns them, and the first with an
    // active window is taken; ones that cannot be resolved are skipped.
    for (const auto& app : context.apps.all(context.defaultTimeoutMs())) {
      Node node;
      if (resolve(context, applicationElement(context, app.pid), node) != ax::kSuccess) continue;
      if (activeWindowOf(context, node)) {
        front = app.pid;
        break;
      }
    }
  }
  // No front application means no value for either attribute.
  if (!front) return ax::kNoValue;
  auto application = applicationElement(context, *front);
  if (name == "AXFocusedApplication") {
    out = AXValue(application);
    return ax::kSuccess;
  }
  Node node;
  if (platform::AXError e = resolve(context, application, node); e != ax::kSuccess) return e;
  auto focused = focusedElementOf(context, node);
  if (!focused) return ax::kNoValue;
  out = AXValue(context.elements.handle(*focused));
  return ax::kSuccess;
}

}  // namespace orvik::atspi
