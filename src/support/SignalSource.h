#pragma once
// Delivers a POSIX signal to a handler on a queue. While a source exists the
// signal has no default action (it never kills or stops the process); every
// delivery the kernel reports calls the handler once on the queue (deliveries
// close together may merge, as signals do). Once the last source of a signal
// is gone the signal stays ignored rather than regaining its default action,
// so a late signal cannot kill the process either.
//
// The destructor unregisters; a handler call already submitted to the queue
// is skipped unless it has started. The queue must outlive the source.
#include "support/Queue.h"

#include <functional>
#include <initializer_list>
#include <memory>

namespace orvik::support {

class SignalSource {
 public:
  SignalSource(Queue& queue, int signal, std::function<void()> handler);
  ~SignalSource();
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

  struct Registration;

 private:
  std::shared_ptr<Registration> registration_;
};

// Keeps these signals pending instead of acting on them, in the calling
// thread and every thread it starts afterwards. Called first thing in a
// process whose stop must wait until something can handle it.
void holdSignals(std::initializer_list<int> signals);
// Lets held signals reach the calling thread again; a pending one is
// delivered now (to a SignalSource, once one exists).
void releaseSignals(std::initializer_list<int> signals);

}  // namespace orvik::support
