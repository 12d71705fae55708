#pragma once
// The GTK 3 test window (tools/gtk-test-window) on the shared headless
// desktop, started and stopped by pid. Its widgets report what happened to
// them as lines on its standard output ("count 1", "scale 57"...).
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::test {

class GtkTestWindow {
 public:
  // Starts the window with this title (and these further arguments) on the
  // desktop and waits until it is drawn ("ready"); it may not yet be on the
  // accessibility bus.
  explicit GtkTestWindow(const std::string& title = "Orvik Test Window", const std::vector<std::string>& more = {});
  ~GtkTestWindow();
  GtkTestWindow(const GtkTestWindow&) = delete;
  GtkTestWindow& operator=(const GtkTestWindow&) = delete;

  pid_t pid() const { return pid_; }
  void send(std::string_view line);
  // The next line starting with `prefix` (earlier lines are dropped); none
  // when none comes in time.
  std::optional<std::string> waitFor(std::string_view prefix,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether the process has ended, waiting up to `timeout`.
  bool exited(std::chrono::milliseconds timeout);

 private:
  std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

}  // namespace orvik::test
