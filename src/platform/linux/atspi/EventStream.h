#pragma once
// Listens to the applications' accessibility events on a thread of its own:
// registers the events with the registry (applications only send events
// someone has asked for), follows focus and window activation, and hands
// each event to the observers.
#include <glib.h>

#include <memory>
#include <thread>

#include "platform/linux/atspi/Context.h"
#include "platform/linux/atspi/Observers.h"

namespace orvik::atspi {

class EventStream {
 public:
  EventStream(std::shared_ptr<Context> context, std::shared_ptr<Observers> observers);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

 private:
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer self);
  void handle(const std::string& sender, const std::string& path, const std::string& interface,
              const std::string& member, GVariant* parameters);
  void run();

  std::shared_ptr<Context> context_;
  std::shared_ptr<Observers> observers_;
  GMainContext* loopContext_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace orvik::atspi
