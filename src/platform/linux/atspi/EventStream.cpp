/*
 * Listens for accessibility events on a thread of its own and passes them to observers: the
 * constructor starts a thread running a private GLib main loop, run subscribes to Object and
 * Window event signals on the bus's GDBus connection and asks the registry for the listed events,
 * and handle turns each signal into a notification for the sender's process. The destructor queues
 * a quit on the loop's context and joins the thread before freeing the loop.
 */
#include "platform/linux/atspi/EventStream.h"

#include <pthread.h>

#include "platform/linux/atspi/Elements.h"

namespace orvik::atspi {
namespace {

using platform::AXElement;

// Events asked of the registry; signals of other members on the subscribed interfaces still reach
// handle, which drops those it has no notification for.
constexpr const char* kRegistered[] = {
    "object:state-changed:focused",      "window:activate",
    "window:create",                     "window:destroy",
    "object:property-change:accessible-name", "object:property-change:accessible-value",
    "object:text-changed",               "object:text-caret-moved",
};

}  // namespace

EventStream::EventStream(std::shared_ptr<Context> context, std::shared_ptr<Observers> observers)
    : context_(std::move(context)),
      observers_(std::move(observers)),
      loopContext_(g_main_context_new()),
      loop_(g_main_loop_new(loopContext_, FALSE)) {
  // The thread starts last, once the loop and its context exist.
  thread_ = std::thread([this] { run(); });
}

EventStream::~EventStream() {
  // Queued on the loop's context, so the quit also lands when the thread
  // has not reached its loop yet.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, loopContext_);
  g_source_unref(quit);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(loopContext_);
}

void EventStream::run() {
  pthread_setname_np(pthread_self(), "orvik.atspi.events");
  // Made the thread's default context so the signal callbacks subscribed below are dispatched on
  // this loop.
  g_main_context_push_thread_default(loopContext_);
  GDBusConnection* connection = context_->bus->connection();
  guint objects = g_dbus_connection_signal_subscribe(connection, nullptr, "org.a11y.atspi.Event.Object", nullptr,
                                                     nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
  guint windows = g_dbus_connection_signal_subscribe(connection, nullptr, "org.a11y.atspi.Event.Window", nullptr,
                                                     nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
  for (const char* event : kRegistered) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("as"));
    // Each registration blocks this thread up to 2000 ms before the loop runs, so signals arriving
    // meanwhile wait on the context until then.
    Reply reply = context_->bus->call({"org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                       "RegisterEvent", g_variant_new("(sass)", event, &properties, ""), 2000});
    // Older registries take the event name alone.
    if (reply.fault == Fault::Unsupported) {
      context_->bus->call({"org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                           "RegisterEvent", g_variant_new("(s)", event), 2000});
    }
  }
  g_main_loop_run(loop_);
  g_dbus_connection_signal_unsubscribe(connection, objects);
  g_dbus_connection_signal_unsubscribe(connection, windows);
  // Let pending unsubscription callbacks run on this context before it goes.
  while (g_main_context_iteration(loopContext_, FALSE)) {
  }
  g_main_context_pop_thread_default(loopContext_);
}

void EventStream::onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                           const gchar* member, GVariant* parameters, gpointer self) {
  // Signals with no sender or path cannot be mapped to an element and are dropped.
  if (!sender || !path) return;
  static_cast<EventStream*>(self)->handle(sender, path, interface, member, parameters);
}

void EventStream::handle(const std::string& sender, const std::string& path, const std::string& interface,
                         const std::string& member, GVariant* parameters) {
  // Only the usual event body of kind, two details, a value and properties is handled; any other
  // shape is dropped.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(siiva{sv})"))) return;
  const char* kind = nullptr;
  gint32 detail1 = 0;
  gint32 detail2 = 0;
  g_variant_get_child(parameters, 0, "&s", &kind);
  g_variant_get_child(parameters, 1, "i", &detail1);
  g_variant_get_child(parameters, 2, "i", &detail2);
  std::string what = kind ? kind : "";

  // Events from a sender that apps cannot resolve to an application are dropped; the pid comes
  // from that application.
  auto app = context_->apps.byBus(sender, 1000);
  if (!app) return;
  pid_t pid = app->pid;
  AXElement about = context_->elements.intern(sender, path, pid);
  AXElement application = context_->elements.intern(sender, kRootPath, pid);
  // Every notification goes to observers of the sender's process and carries the signalled element
  // as its subject, whichever element it is posted on.
  auto deliver = [&](const AXElement& on, const char* notification) {
    observers_->deliver(pid, on, notification, about);
  };

  if (interface == "org.a11y.atspi.Event.Window") {
    if (member == "Activate") {
      // An activated window is recorded as its own enclosing window.
      context_->elements.setWindow(about.node, about.node);
      context_->focus.activated(pid, about.node);
      deliver(application, "AXFocusedWindowChanged");
      deliver(application, "AXMainWindowChanged");
    } else if (member == "Create") {
      deliver(application, "AXWindowCreated");
    } else if (member == "Destroy") {
      deliver(about, "AXUIElementDestroyed");
    }
    return;
  }
  // Only a gain of focus (detail1 of 1) is reported; losing focus raises nothing.
  if (member == "StateChanged" && what == "focused" && detail1 == 1) {
    context_->focus.focused(pid, about.node);
    deliver(application, "AXFocusedUIElementChanged");
  } else if (member == "PropertyChange" && what == "accessible-name") {
    // The reader's facts are forgotten before observers hear of the change.
    context_->reader.forgetAll();
    deliver(about, "AXTitleChanged");
  } else if ((member == "PropertyChange" && what == "accessible-value") || member == "TextChanged") {
    deliver(about, "AXValueChanged");
  } else if (member == "TextCaretMoved" || member == "TextSelectionChanged") {
    deliver(about, "AXSelectedTextChanged");
  } else if (member == "StateChanged" && what == "defunct" && detail1 == 1) {
    deliver(about, "AXUIElementDestroyed");
  }
  (void)detail2;
}

}  // namespace orvik::atspi
