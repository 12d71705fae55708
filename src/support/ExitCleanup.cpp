#include "support/ExitCleanup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "support/ProcessExitWatch.h"
#include "support/Queue.h"

namespace orvik::support::ExitCleanup {
namespace {

using Entry = std::variant<pid_t, std::string>;

sigset_t endingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// How long the exit waits for a killed child to be gone.
constexpr auto kKillWait = std::chrono::milliseconds(500);

struct Registry {
  std::mutex mutex;
  std::map<uint64_t, Entry> entries;
  uint64_t next = 1;
  bool leaving = false;
};

// Never destroyed: a signal may end the process while other threads still
// hold registrations.
Registry& registry() {
  static Registry* shared = new Registry;
  return *shared;
}

// True once the child has exited (or was reaped by its own waiter already).
bool gone(pid_t leader) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno != EINTR;
  return info.si_pid == leader;
}

void kill(pid_t leader) { ::kill(-leader, SIGKILL); }

void settle(const std::vector<pid_t>& leaders) {
  auto deadline = std::chrono::steady_clock::now() + kKillWait;
  for (pid_t leader : leaders) {
    while (!gone(leader) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

Registration add(Entry entry) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.leaving) {
    lock.unlock();
    if (const auto* leader = std::get_if<pid_t>(&entry)) {
      kill(*leader);
      settle({*leader});
    } else {
      ::unlink(std::get<std::string>(entry).c_str());
    }
    return Registration();
  }
  uint64_t id = r.next++;
  r.entries.emplace(id, std::move(entry));
  return Registration(id);
}

}  // namespace

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Registration dropped(id_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Registration::~Registration() {
  if (id_ == 0) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.erase(id_);
}

Registration killGroupOnExit(pid_t leader) { return add(leader); }

Registration removeFileOnExit(std::string path) { return add(std::move(path)); }

void run() {
  auto& r = registry();
  std::map<uint64_t, Entry> entries;
  {
    std::lock_guard lock(r.mutex);
    r.leaving = true;
    entries.swap(r.entries);
  }
  std::vector<pid_t> leaders;
  for (const auto& [id, entry] : entries) {
    if (const auto* leader = std::get_if<pid_t>(&entry)) {
      kill(*leader);
      leaders.push_back(*leader);
    }
  }
  settle(leaders);
  for (const auto& [id, entry] : entries) {
    if (const auto* path = std::get_if<std::string>(&entry)) ::unlink(path->c_str());
  }
}

void leave(int status) {
  run();
  std::fflush(nullptr);
  std::_Exit(status);
}

void holdEndingSignals() {
  sigset_t ending = endingSet();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

void leaveOnSignalsAndParentExit() {
  // The signals are taken by one thread that does nothing else, never by a
  // handler: a handler may have to wait until its thread leaves a blocking
  // call (a write to a full pipe, under some runtimes), and then the
  // process would not end at all.
  holdEndingSignals();
  std::thread([ending = endingSet()] {
    pthread_setname_np(pthread_self(), "exit signals");
    int signal = 0;
    while (sigwait(&ending, &signal) != 0) {
    }
    dieOf(signal);
  }).detach();
  // Never released: it watches for the rest of the process's life.
  auto* watching = new SerialQueue("orvik.exit");
  pid_t parent = ::getppid();
  if (parent > 1) new ProcessExitWatch(*watching, parent, [] { leave(0); });
}

void dieOf(int signal) {
  run();
  std::fflush(nullptr);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // only when the signal's default action is not to end the process
}

}  // namespace orvik::support::ExitCleanup
