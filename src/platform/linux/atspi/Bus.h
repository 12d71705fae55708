#pragma once
// The connection to the accessibility bus and the one way calls go out:
// a batch of method calls is sent at once, then the caller waits for every
// reply (each call with its own time-out). GDBus connections are
// thread-safe, so any number of threads call at once and a silent
// application blocks only the threads waiting on it.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/atspi/BusError.h"
#include "platform/linux/atspi/Variant.h"

namespace orvik::atspi {

struct Call {
  std::string destination;  // a unique bus name
  std::string path;
  const char* interface = nullptr;
  const char* method = nullptr;
  GVariant* arguments = nullptr;  // floating; consumed by the call
  int timeoutMs = 1000;
};

struct Reply {
  Variant value;  // the reply tuple, when the call succeeded
  Fault fault = Fault::None;
  bool ok() const { return fault == Fault::None; }
};

class Bus {
 public:
  // Connects to the accessibility bus: AT_SPI_BUS_ADDRESS if set, else the
  // address the session bus's org.a11y.Bus service gives. Empty with
  // `error` set when neither works.
  static std::shared_ptr<Bus> open(std::string& error);
  explicit Bus(GDBusConnection* connection) : connection_(connection) {}
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  GDBusConnection* connection() const { return connection_; }
  const char* uniqueName() const { return g_dbus_connection_get_unique_name(connection_); }

  // Sends every call, then waits for all replies; replies are in call order.
  // Blocks the calling thread at most the longest time-out of the batch.
  std::vector<Reply> callAll(std::vector<Call> calls) const;
  Reply call(Call call) const;

 private:
  GDBusConnection* connection_;
};

}  // namespace orvik::atspi
