#pragma once
// One connection to the sound server: libpulse's main loop on a thread (LoopThread), a
// context, and a mirror of what the server has (ServerState), kept current
// through the server's subscription events.
//
// Everything here runs under the main loop's lock (Lock). Callbacks from the
// server run on the main loop's thread with the lock already held; they must
// never block on anything but that lock. The connection is made on first
// use; after the server went away, the next use connects again.
#include <pulse/pulseaudio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/audio/LoopThread.h"
#include "platform/linux/audio/ServerState.h"

namespace orvik::linux_audio {

// What changed in the mirror, reported together after one server event.
struct ServerChanges {
  bool devices = false;        // a sink or a microphone came or went
  bool defaultInput = false;
  bool defaultOutput = false;
  bool processes = false;      // clients or recording streams
  std::vector<std::string> rateChanged;  // names of sinks and sources whose rate changed
  bool lost = false;           // the connection ended
  bool any() const { return devices || defaultInput || defaultOutput || processes || !rateChanged.empty() || lost; }
};

class SoundServer {
 public:
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Holds the main loop's lock (recursive) for a scope.
  class Lock {
   public:
    explicit Lock(SoundServer& server);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    LoopThread& loop_;
  };

  // Connected with a complete mirror, connecting first when needed. Call
  // with the lock held exactly once (waiting releases it).
  bool ensureConnected();
  // Why the last connection attempt failed (a PA_ERR_* code), 0 if none.
  int lastError() const { return lastError_; }

  // Under the lock.
  bool connected() const { return ready_; }
  const ServerState& state() const { return state_; }
  pa_context* context() { return context_; }
  // Waits for the lock's condition (held once); false after `timeoutMs`.
  bool waitUntil(const std::function<bool()>& done, int timeoutMs);
  void signal() { loop_.signal(); }
  // A record stream began or stopped delivering. While any delivers, the
  // loop takes what the server sent a few blocks at a time.
  void delivering(bool started);

  // Called on the main loop thread, under the lock, after each change.
  void setObserver(std::function<void(const ServerChanges&)> observer) { observer_ = std::move(observer); }

 private:
  static void onContextState(pa_context* context, void* self);
  static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
  static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
  static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
  static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self);
  static void onClientInfo(pa_context*, const pa_client_info* info, int eol, void* self);
  static void onSourceOutputInfo(pa_context*, const pa_source_output_info* info, int eol, void* self);
  void track(pa_operation* operation);
  void requestEverything();
  void report(const ServerChanges& changes);
  void dropContext();

  LoopThread loop_;
  int delivering_ = 0;
  pa_context* context_ = nullptr;
  bool ready_ = false;        // connected and the first full mirror is in
  bool failed_ = false;       // the current context failed or ended
  int pendingQueries_ = 0;    // queries of the first full mirror still out
  int lastError_ = 0;
  ServerState state_;
  std::function<void(const ServerChanges&)> observer_;
};

}  // namespace orvik::linux_audio
