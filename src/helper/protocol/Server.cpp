#include "helper/protocol/Server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "helper/input/AppCommandNames.h"
#include "helper/protocol/Commands.h"
#include "helper/protocol/Output.h"
#include "helper/screen/FrontWindow.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "support/LineReader.h"
#include "support/Queue.h"
#include "support/Stdio.h"

namespace orvik {
namespace {

constexpr auto kStartupWarmBudget = std::chrono::milliseconds(250);
// Consecutive on-main lines that one hop to the main thread may carry, so
// that event lines still find the main thread free between batches.
constexpr size_t kMainBatch = 256;

// Lines read from standard input and not yet taken by the request queue, in
// order; none marks the end of input. The reader appends, `requests` takes.
class Inbox {
 public:
  explicit Inbox(support::Queue& requests) : requests_(requests) {}

  void push(std::optional<std::string> line) {
    std::lock_guard lock(mutex_);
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
    auto text = std::move(lines_.front());
    lines_.pop_front();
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
    carried_ = Line{std::move(*lines_.front()), std::nullopt};
    lines_.pop_front();
    carried_->request = support::parseJson(carried_->text);
    return &*carried_;
  }

  // Runs on `requests`: every line strictly in arrival order.
  void drain() {
    for (;;) {
      std::optional<Line> line;
      if (!take(line)) return;
      if (!line) {
        // Behind every reply the lines before it produced.
        support::mainQueue().async([] {
          std::fflush(nullptr);
          // Leave without running destructors: worker threads (a warm-up
          // blocked on a hung application) may still hold platform objects.
          std::_Exit(0);
        });
        return;
      }
      if (auto delay = AppCommands::waitParsed(line->request)) {
        std::this_thread::sleep_for(std::chrono::duration<double>(*delay));
      }
      if (Commands::runsOffMainParsed(line->request)) {
        Json reply = Commands::handleParsed(line->request);
        support::mainQueue().async([reply = std::move(reply)] { Output::line(reply); });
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
      support::mainQueue().sync([&batch] {
        std::string lines;
        for (const auto& request : batch) {
          if (!lines.empty() && !Commands::answersAtOnceParsed(request)) {
            Output::write(lines);
            lines.clear();
          }
          if (auto text = Output::text(Commands::handleParsed(request))) lines += *text;
        }
        if (!lines.empty()) Output::write(lines);
      });
    }
  }

  support::Queue& requests_;
  std::mutex mutex_;
  std::deque<std::optional<std::string>> lines_;
  bool draining_ = false;
  std::optional<Line> carried_;  // taken from lines_ by peek(); requests only
};

}  // namespace

void runServer() {
  auto& workspace = platform::get<platform::Workspace>();
  workspace.finishLaunching();
  // Created once and never released: blocks may still be queued at exit.
  auto* requests = new support::SerialQueue("orvik.helper.requests");
  auto* inbox = new Inbox(*requests);
  FrontWindow::warmEachFrontApp();
  if (auto front = workspace.frontmostApplication()) {
    pid_t pid = front->pid();
    requests->async([pid] { FrontWindow::warm(pid, kStartupWarmBudget); });
  }
  std::thread([inbox] {
    support::LineReader reader(0);
    std::string line;
    while (reader.next(line)) {
      inbox->push(std::move(line));
      line = std::string();
    }
    inbox->push(std::nullopt);
  }).detach();
  support::MainQueue::shared().run();
  std::_Exit(0);
}

}  // namespace orvik
