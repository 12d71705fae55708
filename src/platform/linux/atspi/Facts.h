#pragma once
// The facts about one accessible that attribute reads are made of, one bus
// call each, and the decoding of their replies.
#include <array>
#include <bitset>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi/Bus.h"
#include "platform/linux/atspi/Interfaces.h"
#include "platform/linux/atspi/States.h"

namespace orvik::atspi {

enum class Fact : uint8_t {
  Role,
  Interfaces,
  States,
  Name,
  Description,
  HelpText,
  Extents,
  Children,
  Parent,
  Attributes,
  CharacterCount,
  Caret,
  Selection,
  Text,
  Value,
  MinimumValue,
  MaximumValue,
  Actions,
  DocumentUrl,
  Count
};

using FactSet = std::bitset<static_cast<size_t>(Fact::Count)>;
inline FactSet facts(std::initializer_list<Fact> list) {
  FactSet set;
  for (Fact f : list) set.set(static_cast<size_t>(f));
  return set;
}

// Replies by fact; a fact not asked for is absent.
struct Facts {
  std::array<std::optional<Reply>, static_cast<size_t>(Fact::Count)> replies;
  const Reply* get(Fact f) const {
    const auto& r = replies[static_cast<size_t>(f)];
    return r ? &*r : nullptr;
  }
  void put(Fact f, Reply reply) { replies[static_cast<size_t>(f)] = std::move(reply); }
  bool has(Fact f) const { return replies[static_cast<size_t>(f)].has_value(); }
};

// Facts that Properties.GetAll of an accessible answers in one call.
inline const FactSet kInAllProperties = facts({Fact::Name, Fact::Description, Fact::Attributes, Fact::Children});
Call allPropertiesCall(const std::string& bus, const std::string& path, int timeoutMs);
// Puts the facts of `together` that the GetAll `reply` answers into `into`:
// children only when there are none (GetAll counts them, GetChildren lists
// them). Returns the facts left to ask one by one; a reply that timed out
// or found the application gone answers every fact with its failure.
FactSet splitAllProperties(const Reply& reply, FactSet together, Facts& into);
// The call that reads `fact`. Text reads up to `textEnd` (-1: to the end).
Call callFor(Fact fact, const std::string& bus, const std::string& path, int timeoutMs, int textEnd = -1);

// Decoders; none on a failed or malformed reply.
std::optional<uint32_t> roleIn(const Reply* reply);
std::optional<Interfaces> interfacesIn(const Reply* reply);
std::optional<States> statesIn(const Reply* reply);
std::optional<std::string> stringIn(const Reply* reply);  // a plain or property-boxed string
std::optional<int32_t> intIn(const Reply* reply);         // a plain or property-boxed integer
std::optional<double> doubleIn(const Reply* reply);       // a property-boxed double
struct Extents {
  int32_t x, y, width, height;
  // Hidden elements (unmapped widgets) report the smallest integer as their place.
  bool placed() const {
    return x != std::numeric_limits<int32_t>::min() && y != std::numeric_limits<int32_t>::min();
  }
};
std::optional<Extents> extentsIn(const Reply* reply);
struct ObjectRef {
  std::string bus;
  std::string path;
};
std::vector<ObjectRef> objectsIn(const Reply* reply);         // a(so)
std::optional<ObjectRef> objectIn(const Reply* reply);        // (so), plain or boxed
std::map<std::string, std::string> dictionaryIn(const Reply* reply);  // a{ss}
std::vector<std::string> actionNamesIn(const Reply* reply);   // a(sss): the names
std::optional<std::pair<int32_t, int32_t>> pairIn(const Reply* reply);  // (ii)

}  // namespace orvik::atspi
