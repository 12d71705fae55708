// The simulated desktop's accessibility notifications, as the focus watch
// relies on them: only to registrations on the element that changed, on the
// main queue, only while the observer is attached.
#include <gtest/gtest.h>

#include "platform/Accessibility.h"
#include "platform/sim/core/Desktop.h"
#include "support/Queue.h"

namespace orvik {
namespace {

using Json = nlohmann::json;

void drainMain() {
  for (int round = 0; round < 4; ++round) {
    support::mainQueue().async([] { support::MainQueue::shared().stop(); });
    support::MainQueue::shared().run();
  }
}

TEST(SimObserverDelivery, OnlyToTheChangedElementAndOnlyWhileAttached) {
  auto desktop = sim::Desktop::install();
  desktop->load(Json::parse(R"({"apps": [{"pid": 5, "name": "Editor",
      "windows": [{"name": "front", "title": "A"}, {"name": "back", "title": "B"}]}]})"));
  auto& world = desktop->world();
  auto front = world.elementOf(*world.nodeNamed("front"));
  auto back = world.elementOf(*world.nodeNamed("back"));

  auto& ax = platform::get<platform::Accessibility>();
  std::vector<std::pair<platform::AXElement, std::string>> seen;
  std::unique_ptr<platform::AXObserver> observer;
  auto callback = [&](const platform::AXElement& element, const std::string& name) {
    EXPECT_TRUE(support::mainQueue().isCurrent());
    seen.emplace_back(element, name);
  };
  ASSERT_EQ(ax.createObserver(5, callback, observer), platform::ax::kSuccess);
  ASSERT_EQ(observer->add(front, "AXTitleChanged"), platform::ax::kSuccess);
  ASSERT_EQ(observer->add(ax.application(5), "AXFocusedWindowChanged"), platform::ax::kSuccess);

  // Detached: nothing arrives.
  world.setTitle(front.node, "A1");
  drainMain();
  EXPECT_TRUE(seen.empty());

  observer->attachToMainRunLoop();
  world.setTitle(back.node, "B1");
  world.setTitle(front.node, "A2");
  world.setTitle(front.node, "A2");  // an unchanged title still notifies
  world.focusWindow(back.node);
  EXPECT_TRUE(seen.empty());  // never inline on the changing thread
  drainMain();
  using Seen = std::vector<std::pair<platform::AXElement, std::string>>;
  EXPECT_EQ(seen, (Seen{{front, "AXTitleChanged"}, {front, "AXTitleChanged"}, {back, "AXFocusedWindowChanged"}}));

  seen.clear();
  ASSERT_EQ(observer->remove(front, "AXTitleChanged"), platform::ax::kSuccess);
  world.setTitle(front.node, "A3");
  observer.reset();
  world.focusWindow(front.node);
  drainMain();
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace orvik
