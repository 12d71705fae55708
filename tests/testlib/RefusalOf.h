#pragma once
#include <string>

#include "helper/protocol/Refusal.h"

namespace orvik::testing {

// The code of the Refusal `call` throws, or "none" when it returns.
template <typename Call>
std::string refusalOf(Call&& call) {
  try {
    call();
  } catch (const Refusal& refused) {
    return refused.code;
  }
  return "none";
}

}  // namespace orvik::testing
