#pragma once
// The connection to the accessibility bus and the one way calls go out:
// a batch of method calls is sent at once, then the caller waits for every
// reply (each call with its own time-out). Any number of threads call at
// once and a silent application blocks only the threads waiting on it.
//
// Calls travel on connections of the calling thread (sd-bus), so a batch is
// written, read and decoded without handing each message between threads.
// An application that offers a connection of its own
// (`Application.GetApplicationBusAddress`, GTK 3) is called there directly,
// saving the bus daemon's hop both ways; only a local socket whose peer is
// the process that owns the application's bus name is used. Signals arrive
// on a GDBus connection (`connection()`) that the event stream listens on.
#include <gio/gio.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
  // Reads a large reply's body itself, straight from the message, instead
  // of it becoming `Reply::value` (left empty); false for a body it cannot
  // read, which fails the call. Runs on the calling thread within callAll.
  std::function<bool(sd_bus_message*)> read;
};

struct Reply {
  Variant value;  // the reply tuple, when the call succeeded
  Fault fault = Fault::None;
  // `value` is the answer itself rather than a tuple around it: a fact taken
  // from the toolkit's cache or from a GetAll (a walk takes hundreds; a
  // tuple for each cost more than reading them).
  bool bare = false;
  bool ok() const { return fault == Fault::None; }
  static Reply answer(GVariant* value) {
    Reply reply;
    reply.value = Variant::take(value);
    reply.bare = true;
    return reply;
  }
};

class Bus : public std::enable_shared_from_this<Bus> {
 public:
  // Connects to the accessibility bus: AT_SPI_BUS_ADDRESS if set, else the
  // address the session bus's org.a11y.Bus service gives. Empty with
  // `error` set when neither works.
  static std::shared_ptr<Bus> open(std::string& error);
  Bus(GDBusConnection* connection, std::string address);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // For signal subscriptions; method calls go through callAll.
  GDBusConnection* connection() const { return connection_; }

  // Sends every call, then waits for all replies; replies are in call order.
  // Blocks the calling thread at most the longest time-out of the batch
  // (twice for an application's first batch on this bus, whose own
  // connection is asked for first with the same time-out).
  std::vector<Reply> callAll(std::vector<Call> calls) const;
  Reply call(Call call) const;

  // How calls to one application travel.
  struct Route {
    enum class Kind { Unknown, Bus, Direct } kind = Kind::Unknown;
    std::string address;  // Direct: the application's own socket
    pid_t pid = 0;        // Direct: the process that must be at its other end
    // Bus because the application did not answer in time: asked again after.
    std::chrono::steady_clock::time_point askAgain{};
  };

 private:
  struct Links;
  static Links& linksOf(const Bus& bus);
  // Asks applications met for the first time for their own connection; the
  // calls to one that lets that time out are answered as timed out.
  void resolveRoutes(Links& links, std::vector<Call>& calls, std::vector<Reply>& replies,
                     std::vector<bool>& settled) const;
  void exchange(Links& links, std::vector<Call>& calls, std::vector<Reply>& replies, std::vector<bool>& settled,
                bool busOnly) const;
  Route route(const std::string& destination) const;
  void setRoute(const std::string& destination, Route route) const;

  // Connections to applications reached directly are shared by every
  // thread: a GTK 3 application's main loop grows dearer with each
  // connection it ever accepted, even once closed, for as long as it runs,
  // so a process opens only a few to each, whatever thread asks.
  using Taken = std::map<std::string, std::vector<sd_bus*>>;
  // A free connection to `name`, or one opened while it has fewer than the
  // most; null when none is free and no more may be opened, or when opening
  // failed (`refused` when someone else's socket answered).
  sd_bus* takeLink(const std::string& name, const Route& route, bool& refused) const;
  // Frees what a batch took; connections that ended are closed, with the
  // application's idle ones, and its route is asked again.
  void giveBack(const Taken& taken) const;

  GDBusConnection* connection_;
  std::string address_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Route> routes_;
  struct DirectLink {
    sd_bus* link = nullptr;  // null while it is being opened
    bool busy = false;
  };
  mutable std::mutex linksMutex_;
  mutable std::map<std::string, std::vector<DirectLink>> direct_;
};

}  // namespace orvik::atspi
