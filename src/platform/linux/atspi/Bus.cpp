#include "platform/linux/atspi/Bus.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace orvik::atspi {
namespace {

constexpr int kAddressTimeoutMs = 2000;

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

struct Bus::Batch {
  explicit Batch(size_t size) : answers(size, nullptr), arrived(size), outstanding(size) {}
  std::vector<GDBusMessage*> answers;  // owned; null until answered
  std::vector<std::chrono::steady_clock::time_point> arrived;
  size_t outstanding;
  std::condition_variable done;
};

struct Bus::Waiting {
  struct Awaited {
    Batch* batch;
    size_t index;
  };
  std::mutex mutex;
  std::unordered_map<uint32_t, Awaited> bySerial;
  bool closed = false;

  // With the lock held: hands `message` (taken; null for none) to its batch.
  static void answer(Awaited awaited, GDBusMessage* message) {
    Batch& batch = *awaited.batch;
    batch.answers[awaited.index] = message;
    batch.arrived[awaited.index] = std::chrono::steady_clock::now();
    if (--batch.outstanding == 0) batch.done.notify_one();
  }
};

namespace {

void release(gpointer waiting) { delete static_cast<std::shared_ptr<void>*>(waiting); }

}  // namespace

Bus::Bus(GDBusConnection* connection) : connection_(connection), waiting_(std::make_shared<Waiting>()) {
  filter_ = g_dbus_connection_add_filter(connection_, &Bus::filter, new std::shared_ptr<void>(waiting_), release);
  closedHandler_ = g_signal_connect_data(connection_, "closed", G_CALLBACK(&Bus::closed),
                                         new std::shared_ptr<void>(waiting_), [](gpointer w, GClosure*) { release(w); },
                                         GConnectFlags{});
}

Bus::~Bus() {
  g_signal_handler_disconnect(connection_, closedHandler_);
  g_dbus_connection_remove_filter(connection_, filter_);
  g_object_unref(connection_);
}

GDBusMessage* Bus::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming) return message;
  auto type = g_dbus_message_get_message_type(message);
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return message;
  auto& waiting = *std::static_pointer_cast<Waiting>(*static_cast<std::shared_ptr<void>*>(data));
  std::lock_guard lock(waiting.mutex);
  auto it = waiting.bySerial.find(g_dbus_message_get_reply_serial(message));
  if (it == waiting.bySerial.end()) return message;
  Waiting::answer(it->second, message);
  waiting.bySerial.erase(it);
  return nullptr;
}

void Bus::closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto& waiting = *std::static_pointer_cast<Waiting>(*static_cast<std::shared_ptr<void>*>(data));
  std::lock_guard lock(waiting.mutex);
  waiting.closed = true;
  for (auto& [serial, awaited] : waiting.bySerial) Waiting::answer(awaited, nullptr);
  waiting.bySerial.clear();
}

namespace {

Reply replyFrom(GDBusMessage* message) {
  Reply reply;
  GError* error = nullptr;
  if (g_dbus_message_to_gerror(message, &error)) {
    reply.fault = classify(error);
    g_error_free(error);
    return reply;
  }
  GVariant* body = g_dbus_message_get_body(message);
  reply.value = Variant::take(body ? g_variant_ref(body) : g_variant_new_tuple(nullptr, 0));
  return reply;
}

}  // namespace

std::vector<Reply> Bus::callAll(std::vector<Call> calls) const {
  using Clock = std::chrono::steady_clock;
  std::vector<Reply> replies(calls.size());
  if (calls.empty()) return replies;
  Batch batch(calls.size());
  std::vector<Clock::time_point> deadlines(calls.size());
  std::vector<GDBusMessage*> messages;
  messages.reserve(calls.size());
  for (auto& c : calls) {
    GDBusMessage* m = g_dbus_message_new_method_call(c.destination.c_str(), c.path.c_str(), c.interface, c.method);
    if (c.arguments) g_dbus_message_set_body(m, c.arguments);  // sinks a floating body
    g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    c.arguments = nullptr;
    messages.push_back(m);
  }
  Clock::time_point latest;
  {
    // Held while sending so that no reply reaches the filter before its
    // serial is known.
    std::unique_lock lock(waiting_->mutex);
    auto now = Clock::now();
    for (size_t i = 0; i < calls.size(); ++i) {
      deadlines[i] = now + std::chrono::milliseconds(calls[i].timeoutMs);
      latest = std::max(latest, deadlines[i]);
      guint32 serial = 0;
      GError* error = nullptr;
      if (waiting_->closed || !g_dbus_connection_send_message(connection_, messages[i], G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                     &serial, &error)) {
        replies[i].fault = error ? classify(error) : Fault::TimedOut;
        if (error) g_error_free(error);
        --batch.outstanding;
        continue;
      }
      waiting_->bySerial[serial] = {&batch, i};
    }
    batch.done.wait_until(lock, latest, [&] { return batch.outstanding == 0; });
    // Replies still out are given up; one arriving later passes the filter
    // and GDBus drops it.
    auto& bySerial = waiting_->bySerial;
    for (auto it = bySerial.begin(); it != bySerial.end();) {
      it = it->second.batch == &batch ? bySerial.erase(it) : std::next(it);
    }
  }
  for (GDBusMessage* m : messages) g_object_unref(m);
  for (size_t i = 0; i < calls.size(); ++i) {
    GDBusMessage* answer = batch.answers[i];
    if (!answer) {
      if (replies[i].fault == Fault::None) replies[i].fault = Fault::TimedOut;
      continue;
    }
    // A reply after the call's own time-out counts as none, as it would have
    // for a batch of that one call.
    replies[i] = batch.arrived[i] <= deadlines[i] ? replyFrom(answer) : Reply{{}, Fault::TimedOut};
    g_object_unref(answer);
  }
  return replies;
}

Reply Bus::call(Call call) const {
  std::vector<Call> one;
  one.push_back(std::move(call));
  return std::move(callAll(std::move(one)).front());
}

}  // namespace orvik::atspi
