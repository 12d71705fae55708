#include "helper/protocol/Server.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "helper/input/AppCommands.h"
#include "helper/protocol/Commands.h"
#include "helper/protocol/Output.h"
#include "helper/protocol/ServerState.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "support/ExitCleanup.h"
#include "support/LineReader.h"
#include "support/Queue.h"
#include "support/Semaphore.h"
#include "support/Stdio.h"

namespace orvik {
namespace {

constexpr auto kStartupWarmBudget = std::chrono::milliseconds(250);
// Consecutive on-main lines that one hop to the main thread may carry, so
// that event lines still find the main thread free between batches.
constexpr size_t kMainBatch = 256;
// The longest request line; a longer one is read through without being held
// and answered as a bad request.
constexpr size_t kMaxRequestLineBytes = 64 * 1024 * 1024;
// Lines read ahead of the request queue. Beyond this the reader stops taking
// standard input until the queue catches up, so a client that writes faster
// than it reads replies holds the helper's memory flat.
constexpr size_t kMaxWaitingLines = 1024;
constexpr size_t kMaxWaitingBytes = 64 * 1024 * 1024;
// Replies of queue commands handed to the main thread and not yet written.
constexpr int kMaxUnwrittenReplies = 1024;

// Lines read from standard input and not yet taken by the request queue, in
// order; none marks the end of input. The reader appends, `requests` takes.
class Inbox {
 public:
  Inbox(support::Queue& requests, ServerState& state)
      : requests_(requests), state_(state), unwritten_(kMaxUnwrittenReplies) {}

  // Waits while the inbox is full; one line always fits an empty inbox.
  void push(std::optional<std::string> line) {
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [this] { return lines_.empty() || (lines_.size() < kMaxWaitingLines && bytes_ < kMaxWaitingBytes); });
    bytes_ += line ? line->size() : 0;
    lines_.push_back(std::move(line));
    if (!draining_) {
      draining_ = true;
      requests_.async([this] { drain(); });
    }
  }

 private:
  struct Line {
    std::string text;
    std::optional<Json> request;  // parsed once; none when it is not JSON
  };

  // The next line, or none at the end of input; false when nothing is
  // waiting (draining stops until the reader pushes again).
  bool take(std::optional<Line>& out) {
    if (carried_) {
      out = std::move(carried_);
      carried_.reset();
      return true;
    }
    std::lock_guard lock(mutex_);
    if (lines_.empty()) {
      draining_ = false;
      return false;
    }
    auto text = popFront();
    if (!text) {
      out.reset();
      return true;
    }
    out = Line{std::move(*text), std::nullopt};
    out->request = support::parseJson(out->text);
    return true;
  }

  // A line already waiting, without blocking; it stays first in line.
  Line* peek() {
    if (carried_) return &*carried_;
    std::lock_guard lock(mutex_);
    if (lines_.empty() || !lines_.front()) return nullptr;
    carried_ = Line{std::move(*popFront()), std::nullopt};
    carried_->request = support::parseJson(carried_->text);
    return &*carried_;
  }

  // Lock held; lines_ not empty.
  std::optional<std::string> popFront() {
    auto text = std::move(lines_.front());
    lines_.pop_front();
    bytes_ -= text ? text->size() : 0;
    taken_.notify_one();
    return text;
  }

  // Runs on `requests`: every line strictly in arrival order.
  void drain() {
    for (;;) {
      std::optional<Line> line;
      if (!take(line)) return;
      if (!line) {
        // Behind every reply the lines before it produced.
        support::mainQueue().async([] {
          // Leave without running destructors: worker threads (a warm-up
          // blocked on a hung application) may still hold platform objects.
          support::ExitCleanup::leave(0);
        });
        return;
      }
      if (auto delay = AppCommands::waitParsed(line->request)) {
        std::this_thread::sleep_for(std::chrono::duration<double>(*delay));
      }
      if (Commands::runsOffMainParsed(line->request)) {
        Json reply = Commands::handleParsed(state_, line->request);
        // A client that does not read its replies blocks the main thread in
        // its write; then this queue waits too instead of piling replies up.
        unwritten_.wait();
        support::mainQueue().async([this, text = Output::reply(reply)] {
          Output::write(text);
          unwritten_.signal();
        });
        continue;
      }
      // An on-main command holds the request queue until the main thread has
      // run it. Lines already waiting that also run on main, with no delay,
      // go in the same hop, in order. Replies that came at once leave
      // together, as whole lines in one write; a reply never waits for a
      // later command that may block (a prompt, a child process, another
      // application), so what is held back is written before such a command.
      std::vector<std::optional<Json>> batch;
      batch.push_back(std::move(line->request));
      while (batch.size() < kMainBatch) {
        Line* next = peek();
        if (!next || AppCommands::waitParsed(next->request) || Commands::runsOffMainParsed(next->request)) break;
        batch.push_back(std::move(next->request));
        carried_.reset();
      }
      support::mainQueue().sync([this, &batch] {
        std::string lines;
        for (const auto& request : batch) {
          if (!lines.empty() && !Commands::answersAtOnceParsed(request)) {
            Output::write(lines);
            lines.clear();
          }
          lines += Output::reply(Commands::handleParsed(state_, request));
        }
        if (!lines.empty()) Output::write(lines);
      });
    }
  }

  support::Queue& requests_;
  ServerState& state_;
  support::Semaphore unwritten_;
  std::mutex mutex_;
  std::condition_variable taken_;
  std::deque<std::optional<std::string>> lines_;
  size_t bytes_ = 0;  // text held in lines_
  bool draining_ = false;
  std::optional<Line> carried_;  // taken from lines_ by peek(); requests only
};

}  // namespace

void runServer() {
  auto& workspace = platform::get<platform::Workspace>();
  workspace.finishLaunching();
  // Created once and never released: blocks may still be queued at exit.
  auto* requests = new support::SerialQueue("orvik.helper.requests");
  auto* state = new ServerState([](const Json& line) { Output::line(line); });
  auto* inbox = new Inbox(*requests, *state);
  // A terminating signal or the end of the process that started the server
  // (when its standard input does not end with it) must not leave a capture
  // child or a temporary picture behind.
  support::ExitCleanup::leaveOnSignalsAndParentExit();
  state->warmUp.warmEachFrontApp();
  if (auto front = workspace.frontmostApplication()) {
    pid_t pid = front->pid();
    requests->async([state, pid] { state->warmUp.warm(pid, kStartupWarmBudget); });
  }
  std::thread([inbox] {
    support::LineReader reader(0, kMaxRequestLineBytes);
    std::string line;
    // An overlong line arrives empty, and an empty line is a bad request.
    while (reader.next(line)) {
      inbox->push(std::move(line));
      line = std::string();
    }
    inbox->push(std::nullopt);
  }).detach();
  support::MainQueue::shared().run();
  support::ExitCleanup::leave(0);
}

}  // namespace orvik
