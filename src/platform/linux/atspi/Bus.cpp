#include "platform/linux/atspi/Bus.h"

#include <cstdlib>

namespace orvik::atspi {
namespace {

constexpr int kAddressTimeoutMs = 2000;

// A main context per calling thread on which reply callbacks run while the
// thread waits; created once, released when the thread ends.
struct ThreadContext {
  GMainContext* context = g_main_context_new();
  ~ThreadContext() { g_main_context_unref(context); }
};

struct Pending {
  std::vector<Reply>* replies;
  size_t index;
  size_t* outstanding;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  Reply& reply = (*pending->replies)[pending->index];
  if (value) {
    reply.value = Variant::take(value);
  } else {
    reply.fault = classify(error);
    g_error_free(error);
  }
  --*pending->outstanding;
}

std::string addressFromSessionBus(std::string& error) {
  GError* failure = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (!session) {
    error = std::string("no session bus: ") + failure->message;
    g_error_free(failure);
    return {};
  }
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                kAddressTimeoutMs, nullptr, &failure);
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

}  // namespace

std::shared_ptr<Bus> Bus::open(std::string& error) {
  const char* fromEnvironment = std::getenv("AT_SPI_BUS_ADDRESS");
  std::string address = fromEnvironment && *fromEnvironment ? fromEnvironment : addressFromSessionBus(error);
  if (address.empty()) return nullptr;
  GError* failure = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &failure);
  if (!connection) {
    error = std::string("cannot connect to the accessibility bus: ") + failure->message;
    g_error_free(failure);
    return nullptr;
  }
  // The process outlives a lost bus; calls then fail instead of exiting.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::make_shared<Bus>(connection);
}

Bus::~Bus() { g_object_unref(connection_); }

std::vector<Reply> Bus::callAll(std::vector<Call> calls) const {
  thread_local ThreadContext thread;
  std::vector<Reply> replies(calls.size());
  if (calls.empty()) return replies;
  std::vector<Pending> pending(calls.size());
  size_t outstanding = calls.size();
  g_main_context_push_thread_default(thread.context);
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    pending[i] = {&replies, i, &outstanding};
    g_dbus_connection_call(connection_, c.destination.c_str(), c.path.c_str(), c.interface, c.method, c.arguments,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, c.timeoutMs, nullptr, finished, &pending[i]);
  }
  while (outstanding > 0) g_main_context_iteration(thread.context, TRUE);
  g_main_context_pop_thread_default(thread.context);
  return replies;
}

Reply Bus::call(Call call) const {
  std::vector<Call> one;
  one.push_back(std::move(call));
  return std::move(callAll(std::move(one)).front());
}

}  // namespace orvik::atspi
