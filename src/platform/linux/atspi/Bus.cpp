#include "platform/linux/atspi/Bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include "platform/linux/atspi/MessageBody.h"

namespace orvik::atspi {
namespace {

constexpr int kAddressTimeoutMs = 2000;
// How long an application that let the question of its own connection
// time out is called through the bus before it is asked again.
constexpr auto kAskAgainAfter = std::chrono::seconds(30);
// A toolkit's main loop takes one message from each of its connections a
// turn, so reads spread over several connections share the cost of a turn
// (GTK 3: 63 us of its CPU a call on one connection, 45 on two, 40 on four;
// a widget-factory app-state 17% faster on four than on two, 9-11% more on
// eight). Every connection an application accepted costs it a little in
// each turn for as long as it runs, so these are all a process opens to one.
constexpr size_t kDirectLinks = 8;
constexpr size_t kSpreadFrom = 8;  // calls; fewer are not worth a second connection
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

std::string addressFromSessionBus(std::string& error) {
  GError* failure = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (!session) {
    error = std::string("no session bus: ") + failure->message;
    g_error_free(failure);
    return {};
  }
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kAddressTimeoutMs, nullptr, &failure);
  g_object_unref(session);
  if (!reply) {
    error = std::string("no accessibility bus: ") + failure->message;
    g_error_free(failure);
    return {};
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string result = address ? address : "";
  g_variant_unref(reply);
  return result;
}

void release(GVariant* arguments) {
  if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
}

uint64_t nowMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

sd_bus* connectTo(const std::string& address, bool busClient) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, busClient) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// Only a local socket: an application cannot point the helper elsewhere.
bool localSocket(const std::string& address) {
  bool unix = address.rfind("unix:path=", 0) == 0 || address.rfind("unix:abstract=", 0) == 0;
  return unix && address.find(';') == std::string::npos;
}

pid_t peerOf(sd_bus* bus) {
  ucred peer{};
  socklen_t length = sizeof peer;
  int fd = sd_bus_get_fd(bus);
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0) return 0;
  return peer.pid;
}

struct Waiting {
  Reply* reply = nullptr;
  const std::function<bool(sd_bus_message*)>* read = nullptr;
  size_t* outstanding = nullptr;
  bool direct = false;
  bool answered = false;
};

int onReply(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* waiting = static_cast<Waiting*>(data);
  Reply& reply = *waiting->reply;
  if (sd_bus_message_is_method_error(message, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(message);
    reply.fault = classifyName(error ? error->name : nullptr);
    // The application's own connection ended under the call: it has gone.
    if (waiting->direct && sd_bus_is_open(sd_bus_message_get_bus(message)) <= 0) reply.fault = Fault::Gone;
  } else if (waiting->read && *waiting->read) {
    if (!(*waiting->read)(message)) reply.fault = Fault::Failed;
  } else if (GVariant* body = bodyOf(message)) {
    reply.value = Variant::take(body);
  } else {
    reply.fault = Fault::Failed;
  }
  waiting->answered = true;
  --*waiting->outstanding;
  return 0;
}

}  // namespace

// The calling thread's connection to the bus for one Bus. Closed when the
// thread ends; entries of a Bus that no longer exists are dropped on the
// next call.
struct Bus::Links {
  std::weak_ptr<const Bus> owner;
  const Bus* key = nullptr;
  sd_bus* bus = nullptr;

  void close() {
    if (bus) bus = sd_bus_close_unref(bus);
  }
};

Bus::Links& Bus::linksOf(const Bus& bus) {
  struct ThreadLinks {
    std::vector<std::unique_ptr<Links>> all;
    ~ThreadLinks() {
      for (auto& links : all) links->close();
    }
  };
  thread_local ThreadLinks thread;
  auto& all = thread.all;
  for (auto it = all.begin(); it != all.end();) {
    if ((*it)->owner.expired()) {
      (*it)->close();
      it = all.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& links : all) {
    if (links->key == &bus) {
      // A bus connection lost (the bus restarted) is opened again.
      if (links->bus && sd_bus_is_open(links->bus) <= 0) links->bus = sd_bus_close_unref(links->bus);
      if (!links->bus) links->bus = connectTo(bus.address_, true);
      return *links;
    }
  }
  auto links = std::make_unique<Links>();
  links->owner = bus.weak_from_this();
  links->key = &bus;
  links->bus = connectTo(bus.address_, true);
  all.push_back(std::move(links));
  return *all.back();
}

std::shared_ptr<Bus> Bus::open(std::string& error) {
  const char* fromEnvironment = std::getenv("AT_SPI_BUS_ADDRESS");
  std::string address = fromEnvironment && *fromEnvironment ? fromEnvironment : addressFromSessionBus(error);
  if (address.empty()) return nullptr;
  GError* failure = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &failure);
  if (!connection) {
    error = std::string("cannot connect to the accessibility bus: ") + failure->message;
    g_error_free(failure);
    return nullptr;
  }
  // The process outlives a lost bus; calls then fail instead of exiting.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::make_shared<Bus>(connection, std::move(address));
}

Bus::Bus(GDBusConnection* connection, std::string address) : connection_(connection), address_(std::move(address)) {}

Bus::~Bus() {
  for (auto& [name, links] : direct_) {
    for (auto& l : links) {
      if (l.link) sd_bus_close_unref(l.link);
    }
  }
  g_object_unref(connection_);
}

sd_bus* Bus::takeLink(const std::string& name, const Route& route, bool& refused) const {
  refused = false;
  {
    std::lock_guard lock(linksMutex_);
    auto& links = direct_[name];
    for (auto& l : links) {
      if (l.link && !l.busy) {
        l.busy = true;
        return l.link;
      }
    }
    if (links.size() >= kDirectLinks) return nullptr;
    links.push_back({nullptr, true});  // its place, kept while it opens
  }
  sd_bus* opened = connectTo(route.address, false);
  pid_t peer = opened ? peerOf(opened) : 0;
  bool good = opened && peer == route.pid;
  if (opened && !good) sd_bus_close_unref(opened);
  refused = !good && peer != 0;
  std::lock_guard lock(linksMutex_);
  auto& links = direct_[name];
  auto place = std::find_if(links.begin(), links.end(), [](const DirectLink& l) { return !l.link; });
  if (good) {
    place->link = opened;
    return opened;
  }
  links.erase(place);
  if (links.empty()) direct_.erase(name);
  return nullptr;
}

void Bus::giveBack(const Taken& taken) const {
  std::vector<std::string> ended;
  {
    std::lock_guard lock(linksMutex_);
    for (const auto& [name, mine] : taken) {
      auto it = direct_.find(name);
      if (it == direct_.end()) continue;
      auto& links = it->second;
      bool lost = false;
      for (sd_bus* link : mine) {
        auto l = std::find_if(links.begin(), links.end(), [link](const DirectLink& d) { return d.link == link; });
        if (l == links.end()) continue;
        l->busy = false;
        lost = lost || sd_bus_is_open(link) <= 0;
      }
      if (!lost) continue;
      // The application ended or closed its server: its idle connections
      // lead to the same place.
      ended.push_back(name);
      links.erase(std::remove_if(links.begin(), links.end(),
                                 [](DirectLink& l) {
                                   if (!l.link || l.busy) return false;
                                   sd_bus_close_unref(l.link);
                                   return true;
                                 }),
                  links.end());
      if (links.empty()) direct_.erase(it);
    }
  }
  for (const auto& name : ended) setRoute(name, {});
}

Bus::Route Bus::route(const std::string& destination) const {
  if (destination.empty() || destination[0] != ':') return {Route::Kind::Bus, {}, 0};
  std::lock_guard lock(mutex_);
  auto it = routes_.find(destination);
  if (it == routes_.end()) return {};
  const Route& known = it->second;
  if (known.askAgain != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() >= known.askAgain) {
    return {};
  }
  return known;
}

void Bus::setRoute(const std::string& destination, Route route) const {
  std::lock_guard lock(mutex_);
  routes_[destination] = std::move(route);
}

void Bus::resolveRoutes(Links& links, std::vector<Call>& calls, std::vector<Reply>& replies,
                        std::vector<bool>& settled) const {
  std::map<std::string, int> unknown;  // destination → the longest time-out of its calls
  for (size_t i = 0; i < calls.size(); ++i) {
    if (settled[i] || route(calls[i].destination).kind != Route::Kind::Unknown) continue;
    int& timeout = unknown[calls[i].destination];
    timeout = std::max(timeout, calls[i].timeoutMs);
  }
  if (unknown.empty()) return;
  std::vector<Call> asks;
  for (const auto& [destination, timeoutMs] : unknown) {
    asks.push_back({destination, kRoot, "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr, timeoutMs});
    asks.push_back({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", destination.c_str()), timeoutMs});
  }
  std::vector<Reply> answers(asks.size());
  std::vector<bool> done(asks.size(), false);
  exchange(links, asks, answers, done, true);
  size_t k = 0;
  for (const auto& [destination, timeoutMs] : unknown) {
    const Reply& address = answers[k++];
    const Reply& pid = answers[k++];
    if (address.fault == Fault::TimedOut) {
      // Silent now: its calls would wait out the same time-out again. Until
      // it is asked again they go through the bus, so later callers meet
      // its silence once more at most, not once per question.
      setRoute(destination, {Route::Kind::Bus, {}, 0, std::chrono::steady_clock::now() + kAskAgainAfter});
      for (size_t i = 0; i < calls.size(); ++i) {
        if (settled[i] || calls[i].destination != destination) continue;
        release(std::exchange(calls[i].arguments, nullptr));
        replies[i].fault = Fault::TimedOut;
        settled[i] = true;
      }
      continue;
    }
    Route found{Route::Kind::Bus, {}, 0};
    if (address.ok() && pid.ok() && g_variant_is_of_type(address.value.get(), G_VARIANT_TYPE("(s)")) &&
        g_variant_is_of_type(pid.value.get(), G_VARIANT_TYPE("(u)"))) {
      const char* text = nullptr;
      guint32 owner = 0;
      g_variant_get(address.value.get(), "(&s)", &text);
      g_variant_get(pid.value.get(), "(u)", &owner);
      if (text && localSocket(text) && owner > 0) found = {Route::Kind::Direct, text, static_cast<pid_t>(owner)};
    }
    setRoute(destination, found);
  }
}

void Bus::exchange(Links& links, std::vector<Call>& calls, std::vector<Reply>& replies, std::vector<bool>& settled,
                   bool busOnly) const {
  size_t outstanding = 0;
  std::vector<Waiting> waiting(calls.size());
  std::vector<sd_bus_slot*> slots;
  std::set<sd_bus*> used;
  int longestMs = 0;
  // A long batch of reads goes out over several connections to an
  // application reached directly; anything that changes something keeps the
  // order of one connection.
  bool spread = calls.size() >= kSpreadFrom && std::all_of(calls.begin(), calls.end(), [](const Call& c) {
    return std::string_view(c.method).substr(0, 3) == "Get";
  });
  // Each destination's route, looked up once a batch, and how its calls go.
  struct Destination {
    Route route;
    size_t sent = 0;
    size_t width = kDirectLinks;  // connections worth trying in this batch
  };
  std::map<std::string, Destination> destinations;
  // The next connection for a call to an application reached directly,
  // taken from those shared on first use; none when it cannot be reached
  // that way.
  Taken taken;
  auto directLink = [&](const std::string& name, Destination& d) -> sd_bus* {
    auto& mine = taken[name];
    size_t index = spread ? d.sent++ % d.width : 0;
    if (index < mine.size()) return mine[index];
    bool refused = false;
    if (sd_bus* link = takeLink(name, d.route, refused)) {
      mine.push_back(link);
      return link;
    }
    // Not tried again in this batch: the connections taken are all it
    // gets, and with none (all busy with other threads' batches, or none
    // opens) its calls go through the bus.
    d.width = std::max<size_t>(mine.size(), 1);
    if (mine.empty()) d.route.kind = Route::Kind::Bus;
    // Someone else's socket at that address: never use it.
    if (refused) setRoute(name, {Route::Kind::Bus, {}, 0});
    return mine.empty() ? nullptr : mine.front();
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    if (settled[i]) continue;
    Call& c = calls[i];
    sd_bus* link = links.bus;
    bool direct = false;
    if (!busOnly) {
      auto [it, fresh] = destinations.try_emplace(c.destination);
      if (fresh) it->second.route = route(c.destination);
      if (it->second.route.kind == Route::Kind::Direct) {
        if (sd_bus* found = directLink(c.destination, it->second)) {
          link = found;
          direct = true;
        }
      }
    }
    settled[i] = true;
    if (!link) {
      release(std::exchange(c.arguments, nullptr));
      replies[i].fault = Fault::TimedOut;  // no bus to reach anything on
      continue;
    }
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(link, &message, direct ? nullptr : c.destination.c_str(), c.path.c_str(),
                                           c.interface, c.method);
    if (r >= 0) r = appendArguments(message, c.arguments);
    release(std::exchange(c.arguments, nullptr));
    waiting[i] = {&replies[i], &c.read, &outstanding, direct, false};
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
      r = sd_bus_message_set_auto_start(message, false);
      if (r >= 0) r = sd_bus_call_async(link, &slot, message, onReply, &waiting[i], uint64_t(c.timeoutMs) * 1000u);
    }
    sd_bus_message_unref(message);
    if (r < 0) {
      waiting[i] = {};
      replies[i].fault = direct ? Fault::Gone : Fault::Failed;
      continue;
    }
    slots.push_back(slot);
    used.insert(link);
    ++outstanding;
    longestMs = std::max(longestMs, c.timeoutMs);
  }

  // Every call ends in its callback: a reply, its time-out, or the
  // connection's end. The deadline only guards against a stuck library.
  const uint64_t deadline = nowMicroseconds() + uint64_t(longestMs + 1000) * 1000u;
  while (outstanding > 0) {
    for (sd_bus* link : used) {
      while (sd_bus_process(link, nullptr) > 0) {}
    }
    if (outstanding == 0) break;
    uint64_t now = nowMicroseconds();
    if (now >= deadline) break;
    uint64_t until = deadline;
    std::vector<pollfd> fds;
    for (sd_bus* link : used) {
      uint64_t due = UINT64_MAX;
      if (sd_bus_get_timeout(link, &due) >= 0) until = std::min(until, due);
      int fd = sd_bus_get_fd(link);
      int events = sd_bus_get_events(link);
      if (fd >= 0 && events > 0) fds.push_back({fd, static_cast<short>(events), 0});
    }
    int waitMs = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
    poll(fds.data(), fds.size(), waitMs);
  }
  // Unanswered calls (only past the guard's deadline) stop waiting here.
  for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
  for (const Waiting& w : waiting) {
    if (w.reply && !w.answered) w.reply->fault = Fault::TimedOut;
  }
  // A direct connection that ended is asked for again next time.
  giveBack(taken);
}

std::vector<Reply> Bus::callAll(std::vector<Call> calls) const {
  std::vector<Reply> replies(calls.size());
  if (calls.empty()) return replies;
  Links& links = linksOf(*this);
  std::vector<bool> settled(calls.size(), false);
  if (links.bus) resolveRoutes(links, calls, replies, settled);
  exchange(links, calls, replies, settled, false);
  return replies;
}

Reply Bus::call(Call call) const {
  std::vector<Call> one;
  one.push_back(std::move(call));
  return std::move(callAll(std::move(one)).front());
}

}  // namespace orvik::atspi
