#pragma once
// Reads facts about accessibles, several at once. During a walk over a tree
// it also keeps facts read ahead of need: listing an element's children reads
// what the next read of each child asks for, in the same batch (and a walk
// may start from the application's own cache of its tree), so a walk waits
// once per level instead of once per element. Kept facts belong to the walk
// of one thread and end with it: outside a walk every fact is a call, so a
// separate look never sees an old value. Any change made through the port,
// and any title change, drops what every walk kept. Thread-safe.
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/linux/atspi/Elements.h"
#include "platform/linux/atspi/Facts.h"
#include "platform/linux/atspi/Responsiveness.h"
#include "support/Queue.h"

namespace orvik::atspi {

struct Target {
  uint64_t node = 0;
  const Entry* entry = nullptr;
  FactSet wanted;
  int textEnd = -1;
  // Of `wanted`, what is worth asking only of an element that may be shown:
  // left out when the walk kept states that say it is not visible.
  FactSet ifVisible;
};

class FactReader {
 public:
  // Open on the thread that began it; walks on one thread nest.
  class Walk {
   public:
    ~Walk();
    // Ends the walk on the thread that began it; what it kept may then be
    // freed on any thread.
    void close();
    // How many elements the walk visited (see visit).
    size_t visited() const { return visited_.size(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

   private:
    friend class FactReader;
    explicit Walk(FactReader& reader);
    FactReader& reader_;
    Walk* outer_;
    bool closed_ = false;
    uint64_t generation_;
    std::unordered_map<uint64_t, Facts> kept_;
    std::unordered_set<uint64_t> visited_;
    // Facts being read on another thread (readAhead), by node.
    struct Ahead;
    std::unordered_map<uint64_t, std::shared_ptr<Ahead>> ahead_;
  };

  // Sends a batch of calls and waits for every reply, in order.
  using Sender = std::function<std::vector<Reply>(std::vector<Call>)>;

  // Whether the application on `bus` answers Properties.GetAll on its
  // accessibles (GTK 3 does; Qt 5 crashes on it): name, description,
  // attributes and child count then come in one call.
  using AnswersAll = std::function<bool(const std::string& bus)>;

  explicit FactReader(std::shared_ptr<Responsiveness> calls, AnswersAll answersAll = {})
      : send_([calls = std::move(calls)](std::vector<Call> batch) { return calls->callAll(std::move(batch)); }),
        answersAll_(std::move(answersAll)) {}
  explicit FactReader(Sender send, AnswersAll answersAll = {})
      : send_(std::move(send)), answersAll_(std::move(answersAll)) {}

  std::unique_ptr<Walk> beginWalk();
  // Whether a walk is open on the calling thread.
  bool walking() const { return current() != nullptr; }

  // One batch over every target; facts the walk kept are used instead of
  // calls. Results are in target order. Where GetAll stood for several
  // facts and could not answer one of them (children when there are some),
  // a second batch asks for it.
  std::vector<Facts> read(const std::vector<Target>& targets, int timeoutMs);
  Facts read(const Target& target, int timeoutMs) { return std::move(read(std::vector<Target>{target}, timeoutMs).front()); }

  // Keeps facts read ahead for `node` in the calling thread's walk; outside
  // a walk they are dropped.
  void keep(uint64_t node, Facts facts);
  // Reads `targets` on `queue`'s thread (over connections no other batch holds)
  // while the calling thread goes on with its walk, so an application works
  // on them while the walk decodes what it has. The walk's first read of any
  // of their nodes waits for them and takes them as kept; a walk that ends
  // first drops them. Outside a walk nothing is read.
  void readAhead(const std::vector<Target>& targets, int timeoutMs, support::Queue& queue);
  void forgetAll() { ++generation_; }
  // Counts `node` as visited by the calling thread's walk, if any.
  void visit(uint64_t node);

 private:
  Walk* current() const;
  void takeKept(uint64_t node, FactSet& wanted, Facts& into);
  // Waits for facts read ahead for any of `targets` and keeps them.
  void collectAhead(Walk& walk, const std::vector<Target>& targets);

  Sender send_;
  AnswersAll answersAll_;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace orvik::atspi
