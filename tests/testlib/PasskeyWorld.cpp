/*
 * Backs the passkey fixture: each test gets a fresh temporary directory and a simulated enclave
 * module installed as the platform. run executes the passkey command in process, with its standard
 * output and error each captured through a file in that directory. SetUp must run before path, run
 * or enclave. TearDown installs a bare platform before dropping the module, then deletes the
 * directory.
 */
#include "testlib/PasskeyWorld.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/passkey/PasskeyCommand.h"
#include "platform/Platform.h"
#include "platform/shared/SharedServices.h"

namespace orvik::test {
namespace {

// Runs `body` with one standard stream sent to a file; returns what it wrote.
// The stream is restored even when `body` throws, so gtest can still report.
template <class Body>
std::string captured(int stream, const std::filesystem::path& file, Body body) {
  // The stream is duplicated first so the destructor can put the original descriptor back; dup2
  // then points the stream at the truncated file, created owner-only (0600).
  struct Redirect {
    int stream;
    int saved;
    Redirect(int s, const std::filesystem::path& to) : stream(s), saved(::dup(s)) {
      int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, stream);
      ::close(fd);
    }
    ~Redirect() {
      ::dup2(saved, stream);
      ::close(saved);
    }
  };
  {
    Redirect redirect(stream, file);
    // The block ends here so the stream is restored before the file is read back.
    body();
  }
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

nlohmann::json CommandRun::reply() const {
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // A reply is exactly one newline-terminated line, so the first newline must be the last
  // character.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "more than one line: " << out;
  return nlohmann::json::parse(out);
}

void PasskeyWorld::SetUp() {
  char pattern[] = "/tmp/orvik-passkey-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  directory_ = pattern;
  module_ = std::make_unique<sim::EnclaveModule>();
  // Puts the enclave's device secret inside this test's directory, under device-a.
  module_->enclave().setDeviceSecretPath(path("device-a/enclave-secret"));
  auto platform = std::make_shared<platform::Platform>();
  platform::provideShared(*platform);
  module_->provide(*platform);
  // Installed only after the shared services and the module have been provided to it.
  platform::install(platform);
}

void PasskeyWorld::TearDown() {
  // A fresh empty platform replaces the one holding the module's services before the module is
  // destroyed.
  platform::install(std::make_shared<platform::Platform>());
  module_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

CommandRun PasskeyWorld::run(const std::vector<std::string>& operands) {
  std::vector<std::string> args{"orvik_helper"};
  args.insert(args.end(), operands.begin(), operands.end());
  CommandRun result;
  // Standard error is redirected outside standard output; argv[0] is orvik_helper, as on a real
  // command line.
  result.err = captured(STDERR_FILENO, path("stderr"), [&] {
    result.out = captured(STDOUT_FILENO, path("stdout"), [&] { result.status = runPasskeyCommand(args); });
  });
  return result;
}

unsigned PasskeyWorld::mode(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  // Keeps only the permission and special bits, without the file type, e.g. 0600; 0 when stat
  // fails.
  return info.st_mode & 07777;
}

}  // namespace orvik::test
