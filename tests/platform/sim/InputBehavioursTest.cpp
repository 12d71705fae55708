// The simulated applications' input behaviours, arranged through the
// control channel's commands.
#include <gtest/gtest.h>

#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/sim/core/BoundedLog.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using nlohmann::json;

// The world has one app, pid 7. Its knob is a slider whose AXValue starts at 1 and can be set, and
// its list is a 100×100 scroll area holding a horizontal bar and 250×400 rows, so the rows
// overflow the view.
class InputBehavioursTest : public testing::SimDesktopTest {
 protected:
  void SetUp() override {
    SimDesktopTest::SetUp();
    load(R"({"apps": [{"pid": 7, "windows": [{"frame": [0, 0, 500, 500], "children": [
      {"name": "knob", "role": "AXSlider", "value": 1, "settable": ["AXValue"]},
      {"name": "list", "role": "AXScrollArea", "frame": [0, 0, 100, 100], "actions": ["AXScrollDownByPage"], "children": [
        {"name": "hbar", "role": "AXScrollBar", "attributes": {"AXOrientation": "AXHorizontalOrientation"}},
        {"name": "rows", "role": "AXGroup", "frame": [0, 0, 250, 400]}]}]}]}]})");
  }
  // Writes AXValue, requires the write to report success, and returns what reading it back gives,
  // so clamping or ignoring shows up only in the value.
  platform::AXValue set(const std::string& name, const platform::AXValue& value) {
    auto& ax = platform::get<platform::Accessibility>();
    EXPECT_EQ(ax.setAttributeValue(element(name), "AXValue", value), platform::ax::kSuccess);
    platform::AXValue back;
    ax.copyAttributeValue(element(name), "AXValue", back);
    return back;
  }
};

TEST_F(InputBehavioursTest, SetBehavioursByControlCommand) {
  // With no behaviour set, the value is stored as given.
  EXPECT_EQ(set("knob", 5.0), platform::AXValue(5.0));
  // The clamp takes effect at once: the next write of 5 is stored as 2.
  EXPECT_EQ(desktop().control({{"cmd", "set-behaviour"}, {"element", "knob"}, {"behaviour", {{"clamp", {0, 2}}}}})["ok"], true);
  EXPECT_EQ(set("knob", 5.0), platform::AXValue(2.0));
  EXPECT_EQ(set("knob", "text"), platform::AXValue("text"));  // only numbers are clamped
  // Under ignore, writes still report success through set but leave the value as it was, here the
  // earlier "text".
  desktop().control({{"cmd", "set-behaviour"}, {"element", "knob"}, {"behaviour", "ignore"}});
  EXPECT_EQ(set("knob", 1.0), platform::AXValue("text"));
  // An unknown behaviour name is refused with ok false, as is an element name not in the world.
  json refused = desktop().control({{"cmd", "set-behaviour"}, {"element", "knob"}, {"behaviour", "wobble"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(desktop().control({{"cmd", "set-behaviour"}, {"element", "nothing"}, {"behaviour", "ignore"}})["ok"], false);
}

TEST_F(InputBehavioursTest, ScrollAreaWiredByControlCommand) {
  // scroll-area wiring exposes the list's child scroll bar as its horizontal bar.
  ASSERT_EQ(desktop().control({{"cmd", "scroll-area"}, {"element", "list"}})["ok"], true);
  auto& ax = platform::get<platform::Accessibility>();
  platform::AXValue bar;
  ASSERT_EQ(ax.copyAttributeValue(element("list"), "AXHorizontalScrollBar", bar), platform::ax::kSuccess);
  EXPECT_EQ(bar, platform::AXValue(element("hbar")));
  // With no vertical bar among the children, that attribute is unsupported rather than null.
  EXPECT_EQ(ax.copyAttributeValue(element("list"), "AXVerticalScrollBar", bar), platform::ax::kAttributeUnsupported);
  // Half way along: the rows move left by half of their overflow.
  set("hbar", 0.5);
  platform::AXValue position;
  ax.copyAttributeValue(element("rows"), "AXPosition", position);
  EXPECT_EQ(position, platform::AXValue(platform::Point{-75, 0}));
  // Only listed page actions are wired; the page moves by one view.
  EXPECT_EQ(ax.performAction(element("list"), "AXScrollDownByPage"), platform::ax::kSuccess);
  EXPECT_EQ(ax.performAction(element("list"), "AXScrollUpByPage"), platform::ax::kActionUnsupported);
}

// A desktop that runs for a million requests keeps its observation logs at
// a bounded size: the newest entries stay, the oldest go.
TEST_F(InputBehavioursTest, ObservationLogsKeepTheirNewestEntriesOnly) {
  auto& ax = platform::get<platform::Accessibility>();
  // Every successful set is recorded in the world's "sets" log, and the next loop records probes
  // in the general log, so both logs overflow.
  for (int i = 0; i < 120'000; ++i) ax.setAttributeValue(element("knob"), "AXValue", platform::AXValue(int64_t(i)));
  for (int i = 0; i < 120'000; ++i) world().record("probe", {{"n", i}});
  {
    // The extra log is read directly, so the world's mutex is held while it is read.
    std::lock_guard lock(world().mutex());
    const auto& sets = world().extra("sets");
    EXPECT_LE(sets.size(), sim::kLogLimit);
    // The lower bound checks that trimming keeps at least half the limit and does not empty the
    // log.
    EXPECT_GE(sets.size(), sim::kLogLimit / 2);
  }
  auto probes = world().log("probe");
  ASSERT_FALSE(probes.empty());
  EXPECT_LE(world().log().size(), sim::kLogLimit);
  // The last probe recorded, n = 119999, is still present and last, so the oldest entries are the
  // ones dropped.
  EXPECT_EQ(probes.back().detail["n"], 119'999);
}

}  // namespace
}  // namespace orvik
