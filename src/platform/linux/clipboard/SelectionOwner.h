#pragma once
// Holds the X CLIPBOARD selection for this process. A thread with its own
// connection and a hidden window answers other clients' requests for our
// data (large data in INCR chunks) and counts every change of the
// selection's owner, ours included (XFixes), which is the clipboard's change
// count.
#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/clipboard/ClipboardData.h"

namespace orvik::linux_clipboard {

class SelectionOwner {
 public:
  // None without a display or XFixes.
  static std::unique_ptr<SelectionOwner> open();
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  int64_t changeCount() const { return changes_.load(); }
  // Takes the clipboard with this data (possibly none) and waits until the
  // change shows in the count; that count, or none when the server did not
  // give us the selection. Any thread.
  std::optional<int64_t> own(ClipboardData data);
  // Our data while we hold the clipboard.
  std::optional<ClipboardData> owned() const;
  // The hidden window that owns the clipboard for us.
  Window window() const { return window_; }

 private:
  struct Transfer;  // one INCR answer in progress

  SelectionOwner(Display* display, Window window, int fixesEvent, int wake);
  void run();
  void serveCommand();
  void handle(XEvent& event);
  void answer(const XSelectionRequestEvent& request);
  bool sendData(const XSelectionRequestEvent& request, Atom property, const std::string& target,
                const std::string& bytes);
  void continueTransfer(const XPropertyEvent& event);

  Display* display_;
  Window window_;
  int fixesEvent_;
  int wake_;  // eventfd: a command is waiting, or stop
  std::atomic<int64_t> changes_{0};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::optional<ClipboardData> command_;  // data to take the clipboard with
  uint64_t commandSerial_ = 0;
  uint64_t answeredSerial_ = 0;
  std::optional<int64_t> answer_;
  std::optional<ClipboardData> data_;  // while we own it
  Time ownedSince_ = CurrentTime;
  Time awaitedNotify_ = CurrentTime;  // our own change, not yet counted
  uint64_t awaitedSerial_ = 0;

  std::vector<std::unique_ptr<Transfer>> transfers_;  // owner thread only
  std::thread thread_;
};

}  // namespace orvik::linux_clipboard
