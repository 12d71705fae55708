// An application may name a connection of its own for the helper's calls;
// the helper takes it only when the socket's other end is that application.
// A fake application on the real accessibility bus names other sockets.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/linux/atspi/Bus.h"
#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

using atspi::Bus;
using atspi::Call;

// The object path where the fake registers both interfaces, and the path every call in these tests
// addresses on the registry and on applications.
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
// The role the fake answers to GetRole; a reply with any other value means some other process
// answered the call.
constexpr guint32 kFakeRole = 77;

// serve registers the first two interfaces listed here, by index, so this document must keep at
// least these two.
constexpr const char* kInterfaces = R"(<node>
  <interface name="org.a11y.atspi.Application">
    <method name="GetApplicationBusAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetRole"><arg type="u" direction="out"/></method>
    <method name="SetRole"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// What a fake application was asked on its own connections: each call's
// method and its connection, in the order it answered them.
struct Answered {
  // Guards calls: the fake's thread appends to it while answering, and the test thread takes it in
  // batch.
  std::mutex mutex;
  std::vector<std::pair<std::string, GDBusConnection*>> calls;
};

// Answers on its own thread: its own address is `address`, its role 77.
// With no address it serves a socket of its own and records what it answers there.
class FakeApplication {
 public:
  // Blocks until run reports the fake's unique name on the bus, or an empty string if it could not
  // connect. run sets `named` before name.get() returns, so the reference to this stack promise is
  // not used after the constructor returns.
  explicit FakeApplication(std::string address, Answered* answered = nullptr)
      : address_(std::move(address)), answered_(answered) {
    std::promise<std::string> named;
    auto name = named.get_future();
    thread_ = std::thread([this, &named] { run(named); });
    name_ = name.get();
  }
  // The quit is queued on the fake's own context, so the loop stops on its thread; join waits for
  // run's teardown before the loop and context are released.
  ~FakeApplication() {
    auto quit = [](gpointer loop) {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    };
    g_main_context_invoke(context_, quit, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  const std::string& name() const { return name_; }

 private:
  // Connects as a message-bus client to AT_SPI_BUS_ADDRESS and optionally starts a private server.
  // It registers the objects, publishes the name, then runs the loop until the destructor quits
  // it.
  void run(std::promise<std::string>& named) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(std::getenv("AT_SPI_BUS_ADDRESS"), flags, nullptr, nullptr, &error);
    if (!connection) {
      named.set_value("");
      g_main_context_pop_thread_default(context_);
      return;
    }
    info_ = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    GDBusServer* server = nullptr;
    // With no address given, the fake offers its own socket under /tmp and answers
    // GetApplicationBusAddress with that socket's client address; each peer that connects gets the
    // objects through serve.
    if (address_.empty()) {
      gchar* guid = g_dbus_generate_guid();
      server = g_dbus_server_new_sync("unix:tmpdir=/tmp", G_DBUS_SERVER_FLAGS_NONE, guid, nullptr, nullptr, nullptr);
      g_free(guid);
      if (server) {
        address_ = g_dbus_server_get_client_address(server);
        // The unary plus turns the captureless lambda into a plain function pointer for
        // G_CALLBACK; returning TRUE claims the new connection.
        g_signal_connect(server, "new-connection", G_CALLBACK(+[](GDBusServer*, GDBusConnection* peer, gpointer self) {
                           static_cast<FakeApplication*>(self)->serve(peer);
                           return TRUE;
                         }),
                         this);
        g_dbus_server_start(server);
      }
    }
    // Objects are registered before the name is published, so a call made as soon as the
    // constructor returns finds them.
    serve(connection);
    named.set_value(g_dbus_connection_get_unique_name(connection));
    g_main_loop_run(loop_);
    if (server) {
      g_dbus_server_stop(server);
      g_object_unref(server);
    }
    // Every registration is dropped before any connection closes. The bus connection is also in
    // registered_ but is only unreferenced there; it is closed once, below.
    for (auto& [link, id] : registered_) g_dbus_connection_unregister_object(link, id);
    for (auto& [link, id] : registered_) {
      if (link != connection) g_dbus_connection_close_sync(link, nullptr, nullptr);
      g_object_unref(link);
    }
    g_dbus_node_info_unref(info_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    // Drains sources still pending on this context so callbacks queued during shutdown run before
    // the context stops being the thread default.
    while (g_main_context_iteration(context_, FALSE)) {}
    g_main_context_pop_thread_default(context_);
  }

  // Registers both interfaces at kRoot on `link`. The vtable is static and shared by every
  // connection; `this` travels as user data.
  void serve(GDBusConnection* link) {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* on, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* fake = static_cast<FakeApplication*>(self);
          // GetApplicationBusAddress is left out, so `answered` holds only the Accessible calls
          // the tests count.
          if (fake->answered_ && g_strcmp0(method, "GetApplicationBusAddress") != 0) {
            std::lock_guard lock(fake->answered_->mutex);
            fake->answered_->calls.emplace_back(method, on);
          }
          if (g_strcmp0(method, "GetRole") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", kFakeRole));
          } else if (g_strcmp0(method, "SetRole") == 0) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
          } else {
            // The only method left is GetApplicationBusAddress, answered with address_: either the
            // one the test named or the fake's own server address.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", fake->address_.c_str()));
          }
        },
        nullptr,
        nullptr,
        {}};
    // Each of the two registrations keeps its own reference on `link`, so teardown unreferences
    // each connection twice.
    for (int i = 0; i < 2; ++i) {
      guint id = g_dbus_connection_register_object(link, kRoot, info_->interfaces[i], &vtable, this, nullptr, nullptr);
      registered_.emplace_back(G_DBUS_CONNECTION(g_object_ref(link)), id);
    }
  }

  std::string address_;
  Answered* answered_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::vector<std::pair<GDBusConnection*, guint>> registered_;
  std::string name_;
  // Declared before loop_ because members initialize in declaration order and loop_ is created on
  // this context.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::thread thread_;
};

class BusRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadDesktopEnvironment(); }

  // The socket mousepad (GTK 3) offers for direct calls.
  static std::string mousepadSocket(const Bus& bus) {
    // The registry's children arrive as (bus name, object path) pairs; each call here waits at
    // most 2000 ms.
    Call children{"org.a11y.atspi.Registry", kRoot, "org.a11y.atspi.Accessible", "GetChildren", nullptr, 2000};
    auto list = bus.call(std::move(children));
    if (!list.ok()) return {};
    pid_t mousepad = desktopApps().at("mousepad");
    GVariantIter* it = nullptr;
    const char* name = nullptr;
    const char* path = nullptr;
    std::string found;
    g_variant_get(list.value.get(), "(a(so))", &it);
    // Each child's process id comes from the bus daemon, and only mousepad's names are asked for
    // an address. If several match, the last readable address wins; the result is empty when none
    // answers.
    while (g_variant_iter_loop(it, "(&s&o)", &name, &path)) {
      auto pid = bus.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name), 2000});
      guint32 owner = 0;
      if (pid.ok()) g_variant_get(pid.value.get(), "(u)", &owner);
      if (pid_t(owner) != mousepad) continue;
      auto address = bus.call({name, kRoot, "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr, 2000});
      const char* text = nullptr;
      if (address.ok()) g_variant_get(address.value.get(), "(&s)", &text);
      if (text) found = text;
    }
    g_variant_iter_free(it);
    return found;
  }
};

// Each address names a socket the fake does not hold, so a reply carrying kFakeRole shows the call
// still reached the fake over the bus.
TEST_F(BusRoute, CallsNeverGoToASocketTheApplicationDoesNotHold) {
  std::string error;
  auto bus = Bus::open(error);
  ASSERT_TRUE(bus) << error;
  std::string other = mousepadSocket(*bus);
  ASSERT_FALSE(other.empty()) << "mousepad offers no connection of its own";
  // Another process's socket, a network address, a socket that is not there.
  for (const std::string& address :
       {other, std::string("tcp:host=127.0.0.1,port=9"), std::string("unix:path=/nonexistent/at-spi2-socket")}) {
    SCOPED_TRACE(address);
    FakeApplication fake(address);
    ASSERT_FALSE(fake.name().empty());
    // The first round meets the fake and reads its address; the second shows that address was not
    // taken up for later calls.
    for (int round = 0; round < 2; ++round) {
      auto role = bus->call({fake.name(), kRoot, "org.a11y.atspi.Accessible", "GetRole", nullptr, 2000});
      ASSERT_TRUE(role.ok());
      guint32 value = 0;
      g_variant_get(role.value.get(), "(u)", &value);
      EXPECT_EQ(value, kFakeRole) << "answered by someone else";
    }
  }
}

// Reads spread over several connections of an application's own; a batch that
// changes anything keeps one connection, so the application meets its calls
// in the order they were sent.
TEST_F(BusRoute, LongBatchesOfReadsSpreadAndChangesKeepTheirOrder) {
  std::string error;
  auto bus = Bus::open(error);
  ASSERT_TRUE(bus) << error;
  Answered answered;
  FakeApplication fake("", &answered);
  ASSERT_FALSE(fake.name().empty());
  // Sends the methods together through callAll, with SetRole carrying role 1. The fake has
  // answered every call by the time the replies are back, so the calls recorded so far are taken
  // and cleared for the next batch.
  auto batch = [&](std::vector<const char*> methods) {
    std::vector<Call> calls;
    for (const char* method : methods) {
      bool set = std::string(method) == "SetRole";
      calls.push_back({fake.name(), kRoot, "org.a11y.atspi.Accessible", method, set ? g_variant_new("(u)", 1u) : nullptr,
                       2000});
    }
    for (const auto& reply : bus->callAll(std::move(calls))) EXPECT_TRUE(reply.ok());
    std::lock_guard lock(answered.mutex);
    return std::exchange(answered.calls, {});
  };
  batch({"GetRole"});  // the application is met, and its own connection taken

  // Twelve plain reads: seeing more than one distinct connection shows they were spread.
  auto reads = batch(std::vector<const char*>(12, "GetRole"));
  ASSERT_EQ(reads.size(), 12u);
  std::set<GDBusConnection*> used;
  for (const auto& [method, link] : reads) used.insert(link);
  EXPECT_GT(used.size(), 1u);

  // Another thread takes the connections already open instead of opening
  // its own: the application keeps paying for each one it ever accepted.
  std::vector<std::pair<std::string, GDBusConnection*>> elsewhere;
  // Run on a fresh thread, each of its twelve reads must land on a connection the previous batch
  // already used.
  std::thread([&] { elsewhere = batch(std::vector<const char*>(12, "GetRole")); }).join();
  ASSERT_EQ(elsewhere.size(), 12u);
  for (const auto& [method, link] : elsewhere) EXPECT_TRUE(used.count(link)) << "a connection of its own";

  // SetRole at positions 3 and 7 makes this a changing batch: the answers must match the sent
  // order index by index and all arrive on one connection.
  std::vector<const char*> mixed(12, "GetRole");
  mixed[3] = mixed[7] = "SetRole";
  auto changes = batch(mixed);
  ASSERT_EQ(changes.size(), 12u);
  used.clear();
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].first, mixed[i]) << "at " << i;
    used.insert(changes[i].second);
  }
  EXPECT_EQ(used.size(), 1u);
}

}  // namespace
}  // namespace orvik::test
