/*
 * Lookups over the mirrored server state; the maps are keyed by server index, so names are found
 * by a linear scan, first match in index order.
 */
#include "platform/linux/audio/ServerState.h"

namespace orvik::linux_audio {

const SinkRecord* ServerState::sink(const std::string& name) const {
  for (const auto& [index, sink] : sinks) {
    if (sink.name == name) return &sink;
  }
  return nullptr;
}

const SourceRecord* ServerState::source(const std::string& name) const {
  for (const auto& [index, source] : sources) {
    if (source.name == name) return &source;
  }
  return nullptr;
}

const SourceRecord* ServerState::defaultMicrophone() const {
  const SourceRecord* found = source(defaultSource);
  return found && !found->monitor ? found : nullptr;
}

pid_t ServerState::pidOf(const SourceOutputRecord& output) const {
  // The stream's own process ID wins; otherwise its client's, and 0 when that client is not
  // mirrored or names none.
  if (output.pid > 0) return output.pid;
  auto client = clients.find(output.client);
  return client == clients.end() ? 0 : client->second;
}

}  // namespace orvik::linux_audio
