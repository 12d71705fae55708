#include "helper/protocol/Server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "helper/input/AppCommandNames.h"
#include "helper/protocol/Commands.h"
#include "helper/protocol/Output.h"
#include "helper/screen/FrontWindow.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "support/LineReader.h"
#include "support/Queue.h"

namespace orvik {
namespace {

constexpr auto kStartupWarmBudget = std::chrono::milliseconds(250);

// Runs on `requests`, one line at a time. The line is parsed once; the
// delay, the thread and the reply are decided from that one reading.
void process(const std::string& line) {
  const auto request = support::parseJson(line);
  if (auto delay = AppCommands::waitParsed(request)) {
    std::this_thread::sleep_for(std::chrono::duration<double>(*delay));
  }
  Json reply;
  if (Commands::runsOffMainParsed(request)) {
    reply = Commands::handleParsed(request);
  } else {
    support::mainQueue().sync([&] { reply = Commands::handleParsed(request); });
  }
  support::mainQueue().async([reply = std::move(reply)] { Output::line(reply); });
}

}  // namespace

void runServer() {
  auto& workspace = platform::get<platform::Workspace>();
  workspace.finishLaunching();
  // Created once and never released: blocks may still be queued at exit.
  auto* requests = new support::SerialQueue("orvik.helper.requests");
  FrontWindow::warmEachFrontApp();
  if (auto front = workspace.frontmostApplication()) {
    pid_t pid = front->pid();
    requests->async([pid] { FrontWindow::warm(pid, kStartupWarmBudget); });
  }
  std::thread([requests] {
    support::LineReader reader(0);
    std::string line;
    while (reader.next(line)) {
      requests->async([line = std::move(line)] { process(line); });
      line = std::string();
    }
    // Behind every line read so far, and behind every reply they produced.
    requests->async([] {
      support::mainQueue().async([] {
        std::fflush(nullptr);
        // Leave without running destructors: worker threads (a warm-up
        // blocked on a hung application) may still hold platform objects.
        std::_Exit(0);
      });
    });
  }).detach();
  support::MainQueue::shared().run();
  std::_Exit(0);
}

}  // namespace orvik
