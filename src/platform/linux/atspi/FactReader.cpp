/*
 * Reads accessibility facts in batches and, while a walk is open on the calling thread, answers
 * repeat reads from facts that walk kept. A thread-local pointer names the innermost open walk,
 * and each walk remembers the one it hid, so walks nest per thread. current() finds the walk for
 * this reader and drops its kept facts once the reader's generation has moved on. read() takes
 * kept facts first, collects any read-ahead batch for its targets, groups what remains into one
 * batch of calls (using GetAll where that saves calls), and then sends a second batch for facts
 * GetAll left open. readAhead() runs such a read on a queue's thread behind a future, and the next
 * read of any of those nodes waits for it.
 */
#include "platform/linux/atspi/FactReader.h"

#include <deque>
#include <future>

namespace orvik::atspi {
namespace {

// More than any walk's limits let it visit.
constexpr size_t kKeptLimit = 20000;

// The innermost walk open on this thread, or null; each walk keeps the one it replaced in outer_
// and puts it back on close.
thread_local FactReader::Walk* openWalk = nullptr;

}  // namespace

struct FactReader::Walk::Ahead {
  std::vector<uint64_t> nodes;
  std::future<std::vector<Facts>> facts;
  uint64_t generation = 0;
};

FactReader::Walk::Walk(FactReader& reader)
    : reader_(reader), outer_(openWalk), generation_(reader.generation_.load()) {}

FactReader::Walk::~Walk() { close(); }

void FactReader::Walk::close() {
  if (closed_) return;
  // Puts the hidden outer walk back as current. This only matches how walks were opened when inner
  // walks close before outer ones.
  openWalk = outer_;
  closed_ = true;
}

std::unique_ptr<FactReader::Walk> FactReader::beginWalk() {
  // The walk is created with new because its constructor is private and reachable only through the
  // friend declaration, which make_unique cannot use.
  std::unique_ptr<Walk> walk(new Walk(*this));
  openWalk = walk.get();
  return walk;
}

FactReader::Walk* FactReader::current() const {
  Walk* walk = openWalk;
  // A walk that belongs to another reader, even if this reader's walk is open beneath it, makes
  // every read here go uncached.
  if (!walk || &walk->reader_ != this) return nullptr;
  // A change since the walk kept its facts makes them old.
  uint64_t now = generation_.load();
  // Only kept_ is cleared here. Pending read-ahead batches stay in ahead_, and collectAhead
  // discards them by comparing their own generation.
  if (walk->generation_ != now) {
    walk->kept_.clear();
    walk->generation_ = now;
  }
  return walk;
}

void FactReader::visit(uint64_t node) {
  // Visits past kKeptLimit are not recorded, so visited() stops growing at that count.
  if (Walk* walk = current(); walk && walk->visited_.size() < kKeptLimit) walk->visited_.insert(node);
}

// Kept replies are copied rather than moved, so later reads of the same node in the walk can use
// them again. Each fact found here is cleared from `wanted`, so read() does not ask for it.
void FactReader::takeKept(uint64_t node, FactSet& wanted, Facts& into) {
  Walk* walk = current();
  if (!walk) return;
  auto it = walk->kept_.find(node);
  if (it == walk->kept_.end()) return;
  for (size_t f = 0; f < wanted.size(); ++f) {
    auto& slot = it->second.replies[f];
    if (!wanted.test(f) || !slot) continue;
    into.replies[f] = slot;
    wanted.reset(f);
  }
}

void FactReader::readAhead(const std::vector<Target>& targets, int timeoutMs, support::Queue& queue) {
  Walk* walk = current();
  if (!walk || targets.empty()) return;
  // The other thread reads from copies: the walk's entries may be gone by then.
  auto entries = std::make_shared<std::deque<Entry>>();
  auto copies = std::make_shared<std::vector<Target>>(targets);
  auto ahead = std::make_shared<Walk::Ahead>();
  for (auto& target : *copies) {
    entries->push_back(*target.entry);
    target.entry = &entries->back();
    ahead->nodes.push_back(target.node);
  }
  auto promise = std::make_shared<std::promise<std::vector<Facts>>>();
  ahead->facts = promise->get_future();
  ahead->generation = walk->generation_;
  // Every node of the batch points to the same Ahead, so the first read of any one of them
  // collects the whole batch.
  for (uint64_t node : ahead->nodes) walk->ahead_[node] = ahead;
  // Capturing `entries` keeps the copied entries alive until the read finishes. On the queue's
  // thread no walk is open, so this nested read neither uses kept facts nor collects read-ahead
  // batches.
  queue.async([this, entries, copies, promise, timeoutMs] {
    try {
      promise->set_value(read(*copies, timeoutMs));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
}

void FactReader::collectAhead(Walk& walk, const std::vector<Target>& targets) {
  for (const auto& target : targets) {
    auto it = walk.ahead_.find(target.node);
    if (it == walk.ahead_.end()) continue;
    std::shared_ptr<Walk::Ahead> ahead = it->second;
    // All of the batch's nodes are removed before waiting, so later reads of its other nodes do
    // not wait on the same future again.
    for (uint64_t node : ahead->nodes) walk.ahead_.erase(node);
    std::vector<Facts> facts;
    try {
      facts = ahead->facts.get();
    } catch (...) {
      continue;  // asked again by the read that wanted them
    }
    // A change since they were asked for makes them old.
    if (ahead->generation != walk.generation_) continue;
    // read() returns results in target order, so facts[i] belongs to nodes[i]. keep() merges them
    // into the current walk, subject to its size limit.
    for (size_t i = 0; i < facts.size(); ++i) keep(ahead->nodes[i], std::move(facts[i]));
  }
}

std::vector<Facts> FactReader::read(const std::vector<Target>& targets, int timeoutMs) {
  // When nothing is pending ahead, the search of ahead_ is skipped.
  if (Walk* walk = current(); walk && !walk->ahead_.empty()) collectAhead(*walk, targets);
  std::vector<Facts> results(targets.size());
  // Each call answers one fact of one target, or several (`together`) through GetAll.
  struct Asked {
    size_t target;
    Fact fact;
    FactSet together;
  };
  std::vector<Call> calls;
  std::vector<Asked> asked;
  // One call per fact of `wanted`.
  auto askEach = [&](size_t t, FactSet wanted) {
    const Target& target = targets[t];
    for (size_t f = 0; f < wanted.size(); ++f) {
      if (!wanted.test(f)) continue;
      auto fact = static_cast<Fact>(f);
      calls.push_back(callFor(fact, target.entry->bus, target.entry->path, timeoutMs, target.textEnd));
      asked.push_back({t, fact, {}});
    }
  };
  auto ask = [&](size_t t, FactSet wanted) {
    const Target& target = targets[t];
    FactSet together = wanted & kInAllProperties;
    // Worth it when it saves a call; children ride along (none is the usual answer).
    if ((together & ~facts({Fact::Children})).count() >= 2 && answersAll_ && answersAll_(target.entry->bus)) {
      calls.push_back(allPropertiesCall(target.entry->bus, target.entry->path, timeoutMs));
      // The entry is marked by its non-empty `together`, and its reply goes through
      // splitAllProperties. The fact stored with it is not read.
      asked.push_back({t, Fact::Name, together});
      wanted &= ~together;
    }
    askEach(t, wanted);
  };
  for (size_t t = 0; t < targets.size(); ++t) {
    FactSet wanted = targets[t].wanted;
    takeKept(targets[t].node, wanted, results[t]);
    // A fact in ifVisible is dropped only when kept States say the element is not visible. Without
    // kept States, those facts are asked like any other.
    if ((wanted & targets[t].ifVisible).any() && results[t].has(Fact::States)) {
      auto states = statesIn(results[t].get(Fact::States));
      if (states && !states->has(State::Visible)) wanted &= ~targets[t].ifVisible;
    }
    ask(t, wanted);
  }
  // `asked` and `calls` are emptied before the replies are handled, so askEach can refill them
  // with the second batch's calls. The clear() calls turn the moved-from vectors into known-empty
  // ones.
  std::vector<Asked> answered = std::move(asked);
  auto replies = send_(std::move(calls));
  calls.clear();
  asked.clear();
  // The Sender returns one reply per call, in order, so replies[i] answers answered[i].
  for (size_t i = 0; i < replies.size(); ++i) {
    const Asked& a = answered[i];
    if (a.together.none()) {
      results[a.target].put(a.fact, std::move(replies[i]));
      continue;
    }
    // Asked one by one when GetAll could not say (never twice to an application that did not answer).
    askEach(a.target, splitAllProperties(replies[i], a.together, results[a.target]));
  }
  // The second batch is sent only when some GetAll reply left facts to ask one by one.
  if (calls.empty()) return results;
  replies = send_(std::move(calls));
  for (size_t i = 0; i < replies.size(); ++i) results[asked[i].target].put(asked[i].fact, std::move(replies[i]));
  return results;
}

void FactReader::keep(uint64_t node, Facts facts) {
  Walk* walk = current();
  if (!walk) return;
  auto it = walk->kept_.find(node);
  if (it == walk->kept_.end()) {
    // A node not yet kept is dropped once kKeptLimit nodes are kept. A node already kept is still
    // merged below.
    if (walk->kept_.size() >= kKeptLimit) return;
    walk->kept_.emplace(node, std::move(facts));
    return;
  }
  // Each fact present in `facts` replaces the kept reply. Kept facts absent from `facts` stay.
  for (size_t f = 0; f < facts.replies.size(); ++f) {
    if (facts.replies[f]) it->second.replies[f] = std::move(facts.replies[f]);
  }
}

}  // namespace orvik::atspi
