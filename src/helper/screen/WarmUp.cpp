#include "helper/screen/WarmUp.h"

#include "helper/apps/AXRead.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "support/Semaphore.h"

namespace orvik {
namespace {

void warmRead(pid_t pid) {
  AXRead::setGlobalMessagingTimeout();
  auto& ax = platform::get<platform::Accessibility>();
  platform::AXValue ignored;
  ax.copyAttributeValue(ax.application(pid), "AXRole", ignored);
}

}  // namespace

WarmUp::~WarmUp() {
  if (activations_) platform::get<platform::Workspace>().removeObserver(*activations_);
}

support::Queue& WarmUp::queue() {
  std::call_once(created_, [this] { queue_ = std::make_unique<support::SerialQueue>("orvik.helper.ax-warming"); });
  return *queue_;
}

void WarmUp::warm(pid_t pid, std::chrono::nanoseconds within) {
  auto done = std::make_shared<support::Semaphore>();
  auto deadline = std::chrono::steady_clock::now() + within;
  queue().async([pid, done] {
    warmRead(pid);
    done->signal();
  });
  done->waitUntil(deadline);
}

void WarmUp::warmEachFrontApp() {
  auto& warming = queue();
  activations_ = platform::get<platform::Workspace>().addActivationObserver(platform::NotifyQueue::PostingThread,
                                                                            [&warming](platform::AppRef app) {
                                                                              if (!app) return;
                                                                              pid_t pid = app->pid();
                                                                              warming.async([pid] { warmRead(pid); });
                                                                            });
}

}  // namespace orvik
