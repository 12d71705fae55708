#pragma once
// Where an event source writes its lines: Output::line in the process, a
// collector in tests and benchmarks.
#include <functional>

#include "support/Json.h"

namespace orvik {

using LineSink = std::function<void(const support::Json&)>;

}  // namespace orvik
