/*
 * Records which of eight known accessibility interfaces an object reports, one bit each, by
 * matching the part of the bus name after the org.a11y.atspi. prefix.
 */
#include "platform/linux/atspi/Interfaces.h"

namespace orvik::atspi {

void Interfaces::add(std::string_view name) {
  static constexpr std::string_view kPrefix = "org.a11y.atspi.";
  if (name.substr(0, kPrefix.size()) != kPrefix) return;
  name.remove_prefix(kPrefix.size());
  static constexpr struct {
    std::string_view name;
    Interface interface;
  } kKnown[] = {{"Action", Interface::Action},     {"Component", Interface::Component},
                {"EditableText", Interface::EditableText}, {"Text", Interface::Text},
                {"Value", Interface::Value},       {"Selection", Interface::Selection},
                {"Document", Interface::Document}, {"Collection", Interface::Collection}};
  for (const auto& known : kKnown) {
    // Names not in the table set no bit, and adding a name twice leaves the bits as they were.
    if (known.name == name) bits |= static_cast<uint32_t>(known.interface);
  }
}

}  // namespace orvik::atspi
