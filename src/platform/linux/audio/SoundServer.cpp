/*
 * Keeps one libpulse connection and a mirror of the server's sinks, sources, clients, recording
 * streams and defaults. ensureConnected makes a context, subscribes, issues five queries and waits
 * on the loop until all have ended; only then is the connection ready. Later subscription events
 * either erase a record at once or re-query the object, and the info callbacks diff each record
 * against the mirror and pass one ServerChanges to the observer. Every path runs under the loop
 * lock, and callbacks check for the current context so a dropped one changes nothing.
 */
#include "platform/linux/audio/SoundServer.h"

#include <sys/time.h>

#include <cstdlib>

namespace orvik::linux_audio {

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr std::chrono::milliseconds kDeliveringWakeInterval(25);

// Reads the process-ID property as a whole positive decimal: "1234" gives 1234, while "12x", "-5",
// an empty text or a missing property give 0.
pid_t processIdOf(pa_proplist* properties) {
  const char* text = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text) return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 ? pid_t(value) : 0;
}

bool allPortsUnavailable(const pa_source_info& info) {
  // A source with no ports counts as plugged in; a port whose availability is unknown also keeps
  // it plugged.
  if (info.n_ports == 0 || !info.ports) return false;
  for (uint32_t i = 0; i < info.n_ports; ++i) {
    if (info.ports[i]->available != PA_PORT_AVAILABLE_NO) return false;
  }
  return true;
}

}  // namespace

SoundServer::Lock::Lock(SoundServer& server) : loop_(server.loop_) { loop_.lock(); }
SoundServer::Lock::~Lock() { loop_.unlock(); }

SoundServer::SoundServer() = default;

// Dropping the context under the lock keeps the loop thread from running its callbacks while
// members are torn down.
SoundServer::~SoundServer() {
  Lock hold(*this);
  dropContext();
}

void SoundServer::delivering(bool started) {
  // Each RecordStream counts itself in after its first fragment and out in its destructor, so the
  // short wake interval lasts while at least one stream delivers.
  delivering_ += started ? 1 : -1;
  // Half a recorder window: a window's samples still arrive in time.
  loop_.setWakeInterval(delivering_ > 0 ? kDeliveringWakeInterval : std::chrono::milliseconds(0));
}

bool SoundServer::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  struct Expiry {
    SoundServer* server;
    bool expired = false;
  } expiry{this};
  // A one-shot timer on the loop marks the wait expired and signals, so the wait below wakes even
  // if done never turns true; the result is done() itself, so a condition met right at expiry
  // still counts.
  pa_mainloop_api* api = loop_.api();
  timeval when{};
  gettimeofday(&when, nullptr);
  pa_timeval_add(&when, pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC);
  pa_time_event* timer = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* expiry = static_cast<Expiry*>(data);
        expiry->expired = true;
        expiry->server->signal();
      },
      &expiry);
  while (!done() && !expiry.expired) loop_.wait();
  // Freed before Expiry leaves scope, so the timer never writes into a dead stack frame.
  api->time_free(timer);
  return done();
}

bool SoundServer::ensureConnected() {
  if (ready_) return true;
  if (!loop_.start()) return false;
  // A context left from a failed or timed-out attempt is discarded before a fresh one is made.
  dropContext();
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "orvik_helper");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "orvik.helper");
  context_ = pa_context_new_with_proplist(loop_.api(), "orvik_helper", properties);
  pa_proplist_free(properties);
  if (!context_) return false;
  // Reset per attempt: failed_ and lastError_ describe only this context.
  failed_ = false;
  lastError_ = 0;
  pa_context_set_state_callback(context_, onContextState, this);
  pa_context_set_subscribe_callback(context_, onSubscription, this);
  // NOAUTOSPAWN: no server is started for us; without a running one the attempt fails.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    lastError_ = pa_context_errno(context_);
    dropContext();
    return false;
  }
  // Returns when the first mirror is complete, the context fails, or 3 s pass.
  waitUntil([this] { return ready_ || failed_; }, kConnectTimeoutMs);
  if (!ready_) {
    // An error code from the context wins; a failure without one reads as refused, and no outcome
    // at all as a timeout.
    if (lastError_ == 0) lastError_ = failed_ ? PA_ERR_CONNECTIONREFUSED : PA_ERR_TIMEOUT;
    dropContext();
    return false;
  }
  return true;
}

void SoundServer::dropContext() {
  if (!context_) return;
  // Callbacks are cleared first so disconnecting cannot call back into this object; ready_, the
  // pending count and the mirror start over, while failed_ and lastError_ stay for the caller to
  // read.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  ready_ = false;
  pendingQueries_ = 0;
  state_ = ServerState();
}

void SoundServer::track(pa_operation* operation) {
  // Operations are not followed: the reference is released at once and results arrive through the
  // callbacks only.
  if (operation) pa_operation_unref(operation);
}

void SoundServer::onContextState(pa_context* context, void* data) {
  auto* self = static_cast<SoundServer*>(data);
  // Callbacks from a context already replaced are ignored.
  if (context != self->context_) return;
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // Subscribes to sink, source, client, source-output and server events, then asks for the
      // whole mirror; ready_ turns true only when all five queries have ended.
      self->track(pa_context_subscribe(
          context,
          pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CLIENT |
                                 PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER),
          nullptr, nullptr));
      self->requestEverything();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      // lost goes to the observer only for a connection that was ready; a failed attempt just
      // wakes the waiter, which reads failed_.
      bool wasReady = self->ready_;
      self->lastError_ = pa_context_errno(context);
      self->ready_ = false;
      self->failed_ = true;
      self->state_ = ServerState();
      self->signal();
      if (wasReady && self->observer_) {
        ServerChanges changes;
        changes.lost = true;
        self->observer_(changes);
      }
      break;
    }
    default:
      break;
  }
}

// An end-of-list mark finishes one of the first mirror's queries (single
// updates end with one too, but only while pendingQueries_ is 0).
static void listEnded(SoundServer& server, int& pending, bool& ready) {
  // Only the first mirror counts down: with 5 queries out, the fifth end sets ready_ and wakes
  // ensureConnected; later end marks find 0 and do nothing.
  if (pending > 0 && --pending == 0) {
    ready = true;
    server.signal();
  }
}

void SoundServer::requestEverything() {
  // The server-info query has no end mark, so its callback counts itself after handling the info,
  // even when the info is null.
  pendingQueries_ = 5;
  track(pa_context_get_server_info(
      context_,
      [](pa_context* context, const pa_server_info* info, void* data) {
        onServerInfo(context, info, data);
        auto* self = static_cast<SoundServer*>(data);
        listEnded(*self, self->pendingQueries_, self->ready_);
      },
      this));
  track(pa_context_get_sink_info_list(context_, onSinkInfo, this));
  track(pa_context_get_source_info_list(context_, onSourceInfo, this));
  track(pa_context_get_client_info_list(context_, onClientInfo, this));
  track(pa_context_get_source_output_info_list(context_, onSourceOutputInfo, this));
}

void SoundServer::report(const ServerChanges& changes) {
  // Nothing is reported while the first mirror is filling in, nor for events that changed nothing.
  if (ready_ && observer_ && changes.any()) observer_(changes);
}

void SoundServer::onServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* self = static_cast<SoundServer*>(data);
  if (!info) return;
  ServerChanges changes;
  std::string sink = info->default_sink_name ? info->default_sink_name : "";
  std::string source = info->default_source_name ? info->default_source_name : "";
  // Each default is flagged only when its name differs from the mirrored one; a missing name
  // counts as empty.
  changes.defaultOutput = sink != self->state_.defaultSink;
  changes.defaultInput = source != self->state_.defaultSource;
  self->state_.defaultSink = sink;
  self->state_.defaultSource = source;
  self->report(changes);
}

void SoundServer::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* self = static_cast<SoundServer*>(data);
  if (eol) {
    listEnded(*self, self->pendingQueries_, self->ready_);
    return;
  }
  if (!info) return;
  SinkRecord record{info->name ? info->name : "", info->description ? info->description : "",
                    info->monitor_source_name ? info->monitor_source_name : "", info->sample_spec.rate,
                    info->sample_spec.channels};
  ServerChanges changes;
  // A new index means a new device; for a known sink only a rate change is reported, not a new
  // description.
  auto found = self->state_.sinks.find(info->index);
  if (found == self->state_.sinks.end()) {
    changes.devices = true;
  } else if (found->second.rate != record.rate) {
    changes.rateChanged.push_back(record.name);
  }
  self->state_.sinks[info->index] = record;
  self->report(changes);
}

void SoundServer::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* self = static_cast<SoundServer*>(data);
  if (eol) {
    listEnded(*self, self->pendingQueries_, self->ready_);
    return;
  }
  if (!info) return;
  SourceRecord record{info->name ? info->name : "",
                      info->description ? info->description : "",
                      info->sample_spec.rate,
                      info->sample_spec.channels,
                      info->monitor_of_sink != PA_INVALID_INDEX,
                      allPortsUnavailable(*info)};
  ServerChanges changes;
  auto found = self->state_.sources.find(info->index);
  if (found == self->state_.sources.end()) {
    // Monitors never set devices; a known microphone counts as changed when its description or
    // plug state differs, and any source's rate change is reported.
    changes.devices = !record.monitor;
  } else {
    const auto& old = found->second;
    changes.devices = !record.monitor && (old.description != record.description || old.unplugged != record.unplugged);
    if (old.rate != record.rate) changes.rateChanged.push_back(record.name);
  }
  self->state_.sources[info->index] = record;
  self->report(changes);
}

void SoundServer::onClientInfo(pa_context*, const pa_client_info* info, int eol, void* data) {
  auto* self = static_cast<SoundServer*>(data);
  if (eol) {
    listEnded(*self, self->pendingQueries_, self->ready_);
    return;
  }
  if (!info) return;
  pid_t pid = processIdOf(info->proplist);
  auto found = self->state_.clients.find(info->index);
  ServerChanges changes;
  // A new client, or one whose process ID changed, flags processes.
  changes.processes = found == self->state_.clients.end() || found->second != pid;
  self->state_.clients[info->index] = pid;
  self->report(changes);
}

void SoundServer::onSourceOutputInfo(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  auto* self = static_cast<SoundServer*>(data);
  if (eol) {
    listEnded(*self, self->pendingQueries_, self->ready_);
    return;
  }
  if (!info) return;
  SourceOutputRecord record{info->source, info->client, processIdOf(info->proplist)};
  auto found = self->state_.sourceOutputs.find(info->index);
  ServerChanges changes;
  // A stream flags processes when new, moved to another source, or given another process ID; a
  // different client alone does not.
  changes.processes = found == self->state_.sourceOutputs.end() || found->second.source != record.source ||
                      found->second.pid != record.pid;
  self->state_.sourceOutputs[info->index] = record;
  self->report(changes);
}

void SoundServer::onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data) {
  auto* self = static_cast<SoundServer*>(data);
  if (context != self->context_) return;
  // Removals update the mirror here; new and changed objects are queried by index and handled by
  // the info callbacks, which diff and report on their own, so the report below carries only
  // removals.
  auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
  ServerChanges changes;
  auto& state = self->state_;
  switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
      if (removed) {
        // Removing any sink known to the mirror counts as a device change.
        changes.devices = state.sinks.erase(index) > 0;
      } else {
        self->track(pa_context_get_sink_info_by_index(context, index, onSinkInfo, self));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
      if (removed) {
        auto found = state.sources.find(index);
        if (found != state.sources.end()) {
          // Removing a monitor changes no device list; an unknown index changes nothing.
          changes.devices = !found->second.monitor;
          state.sources.erase(found);
        }
      } else {
        self->track(pa_context_get_source_info_by_index(context, index, onSourceInfo, self));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
      if (removed) {
        changes.processes = state.clients.erase(index) > 0;
      } else {
        self->track(pa_context_get_client_info(context, index, onClientInfo, self));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
      if (removed) {
        changes.processes = state.sourceOutputs.erase(index) > 0;
      } else {
        self->track(pa_context_get_source_output_info(context, index, onSourceOutputInfo, self));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
      // Server events re-read the defaults.
      self->track(pa_context_get_server_info(context, onServerInfo, self));
      break;
    default:
      break;
  }
  self->report(changes);
}

}  // namespace orvik::linux_audio
