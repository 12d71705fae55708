#include "platform/linux/atspi/FactReader.h"

namespace orvik::atspi {
namespace {

// Long enough for a walk to reach the element, short enough that a read
// ahead never stands in for a later, separate look.
constexpr auto kFreshFor = std::chrono::milliseconds(500);
constexpr size_t kKeptLimit = 20000;

}  // namespace

void FactReader::takeKept(uint64_t node, FactSet& wanted, Facts& into) {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(node);
  if (it == kept_.end()) return;
  if (std::chrono::steady_clock::now() - it->second.at > kFreshFor) {
    kept_.erase(it);
    return;
  }
  for (size_t f = 0; f < wanted.size(); ++f) {
    auto& slot = it->second.facts.replies[f];
    if (!wanted.test(f) || !slot) continue;
    into.replies[f] = slot;
    wanted.reset(f);
  }
}

std::vector<Facts> FactReader::read(const std::vector<Target>& targets, int timeoutMs) {
  std::vector<Facts> results(targets.size());
  std::vector<Call> calls;
  std::vector<std::pair<size_t, Fact>> where;
  for (size_t t = 0; t < targets.size(); ++t) {
    FactSet wanted = targets[t].wanted;
    takeKept(targets[t].node, wanted, results[t]);
    for (size_t f = 0; f < wanted.size(); ++f) {
      if (!wanted.test(f)) continue;
      auto fact = static_cast<Fact>(f);
      calls.push_back(callFor(fact, targets[t].entry->bus, targets[t].entry->path, timeoutMs, targets[t].textEnd));
      where.emplace_back(t, fact);
    }
  }
  auto replies = calls_->callAll(std::move(calls));
  for (size_t i = 0; i < replies.size(); ++i) results[where[i].first].put(where[i].second, std::move(replies[i]));
  return results;
}

void FactReader::keep(uint64_t node, Facts facts) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (kept_.size() > kKeptLimit) {
    for (auto it = kept_.begin(); it != kept_.end();) {
      it = now - it->second.at > kFreshFor ? kept_.erase(it) : std::next(it);
    }
  }
  auto& kept = kept_[node];
  if (now - kept.at > kFreshFor) kept.facts = Facts{};
  kept.at = now;
  for (size_t f = 0; f < facts.replies.size(); ++f) {
    if (facts.replies[f]) kept.facts.replies[f] = std::move(facts.replies[f]);
  }
}

void FactReader::forgetAll() {
  std::lock_guard lock(mutex_);
  kept_.clear();
}

}  // namespace orvik::atspi
