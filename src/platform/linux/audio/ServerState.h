#pragma once
// What the sound server has, as last reported to us: sinks, sources, clients
// and recording streams (source outputs), and the default devices. Plain
// records, read and written under the server's lock.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace orvik::linux_audio {

struct SinkRecord {
  std::string name;
  std::string description;
  std::string monitorSource;
  uint32_t rate = 0;
  uint8_t channels = 0;
};

struct SourceRecord {
  std::string name;
  std::string description;
  uint32_t rate = 0;
  uint8_t channels = 0;
  bool monitor = false;      // the monitor of a sink: what it plays, not a microphone
  bool unplugged = false;    // every port it has reports "not available"
};

struct SourceOutputRecord {
  uint32_t source = 0;  // index of the source it records
  uint32_t client = 0;
  pid_t pid = 0;        // 0 when neither it nor its client names one
};

struct ServerState {
  std::map<uint32_t, SinkRecord> sinks;
  std::map<uint32_t, SourceRecord> sources;
  std::map<uint32_t, pid_t> clients;  // client index → application.process.id (0 unknown)
  std::map<uint32_t, SourceOutputRecord> sourceOutputs;
  std::string defaultSink;
  std::string defaultSource;

  const SinkRecord* sink(const std::string& name) const;
  const SourceRecord* source(const std::string& name) const;
  // The default source when it is a microphone (not a monitor).
  const SourceRecord* defaultMicrophone() const;
  pid_t pidOf(const SourceOutputRecord& output) const;
};

}  // namespace orvik::linux_audio
