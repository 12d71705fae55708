// Assembling a platform: one implementation per service, decorators wrap
// what they decorate, and a service the backend left out is the helper's
// failure, never the client's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "helper/protocol/Commands.h"
#include "helper/protocol/ServerState.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/shared/SharedServices.h"

namespace orvik::test {
namespace {

using Json = nlohmann::json;

// A SystemInfo decorator that answers homeDirectory with its fixed string and forwards every other
// call to the wrapped service. With a null inner, any forwarded call would dereference null, so
// the instance built around nullptr in the first test is only handed to provide, which must throw
// before using it.
class FixedHome : public platform::SystemInfo {
 public:
  FixedHome(std::shared_ptr<platform::SystemInfo> inner, std::string home) : inner_(std::move(inner)), home_(std::move(home)) {}
  platform::OSVersion osVersion() const override { return inner_->osVersion(); }
  pid_t currentPid() const override { return inner_->currentPid(); }
  pid_t parentPid() const override { return inner_->parentPid(); }
  std::optional<pid_t> parentOf(pid_t pid) const override { return inner_->parentOf(pid); }
  std::optional<std::string> mainExecutablePath() const override { return inner_->mainExecutablePath(); }
  std::string homeDirectory() const override { return home_; }
  std::string temporaryDirectory() const override { return inner_->temporaryDirectory(); }
  std::string applicationIdentifier() const override { return inner_->applicationIdentifier(); }

 private:
  std::shared_ptr<platform::SystemInfo> inner_;
  std::string home_;
};

TEST(Platform, AServiceIsProvidedOnceAndDecoratorsWrapIt) {
  platform::Platform platform;
  // provideShared fills in SystemInfo among the shared services, so a second provide of the same
  // interface must throw logic_error: each service has one implementation.
  platform::provideShared(platform);
  auto again = std::make_shared<FixedHome>(nullptr, "/nowhere");
  EXPECT_THROW(platform.provide<platform::SystemInfo>(again), std::logic_error);

  // decorate hands the current implementation to the factory and installs what it returns. The
  // wrapper overrides only homeDirectory, so the pid and executable path checked below still come
  // from the shared implementation underneath.
  platform.decorate<platform::SystemInfo>([](std::shared_ptr<platform::SystemInfo> inner) {
    return std::make_shared<FixedHome>(std::move(inner), "/home/decorated");
  });
  auto& info = platform.get<platform::SystemInfo>();
  EXPECT_EQ(info.homeDirectory(), "/home/decorated");
  EXPECT_EQ(info.currentPid(), ::getpid());
  EXPECT_TRUE(info.mainExecutablePath().has_value());

  platform::Platform empty;
  // A platform with nothing provided has nothing to wrap, so decorate throws logic_error rather
  // than standing in for provide.
  EXPECT_THROW(empty.decorate<platform::SystemInfo>([](auto inner) { return inner; }), std::logic_error);
  try {
    // get on an absent service throws ServiceMissing carrying the fully qualified interface name,
    // and the command test below matches that name's prefix in the log.
    empty.get<platform::SystemInfo>();
    FAIL() << "a missing service must throw";
  } catch (const platform::ServiceMissing& missing) {
    EXPECT_EQ(missing.service(), "orvik::platform::SystemInfo");
  }
}

TEST(Platform, AMissingServiceAnswersTheCommandsFailureNotBadRequest) {
  // A platform with only the shared services: no workspace, no accessibility.
  auto bare = std::make_shared<platform::Platform>();
  platform::provideShared(*bare);
  platform::install(bare);
  // The callback ignores whatever the state emits.
  ServerState state([](const Json&) {});
  struct Case {
    const char* request;
    const char* error;
  };
  // Each request needs a service the bare platform lacks. Each must answer ok:false with its own
  // command's error string, not a generic bad-request reply.
  const Case cases[] = {
      {R"({"cmd":"frontmost"})", "no_frontmost_app"},
      {R"({"cmd":"activate","pid":42})", "app_not_running"},
      {R"({"cmd":"app-list"})", "unavailable"},
      {R"({"cmd":"app-state","pid":42})", "accessibility_denied"},
      {R"({"cmd":"secure-input"})", "unavailable"},
  };
  for (const auto& c : cases) {
    // Stderr is captured around each call so the ServiceMissing log line can be checked case by
    // case.
    testing::internal::CaptureStderr();
    auto reply = Commands::handle(state, c.request);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, Json({{"ok", false}, {"error", c.error}})) << c.request;
    EXPECT_NE(logged.find("platform service missing: orvik::platform::"), std::string::npos) << c.request << logged;
  }
  // Requests that need no service still work.
  EXPECT_EQ(Commands::handle(state, R"({"cmd":"ping"})")["ok"], true);
  // Installs a fresh empty platform so this bare one does not stay installed for later tests.
  platform::install(std::make_shared<platform::Platform>());
}

}  // namespace
}  // namespace orvik::test
