#pragma once
// A fresh simulated device for each passkey test: its own enclave secret in a
// temporary directory, the user confirming unless told otherwise, and
// helpers to run the command lines with their output captured.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/passkey/EnclaveModule.h"
#include "testlib/KeyFiles.h"

namespace orvik::test {

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
  nlohmann::json reply() const;
};

class PasskeyWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CommandRun run(const std::vector<std::string>& operands);
  std::filesystem::path path(const std::string& relative) const { return directory_ / relative; }
  sim::SimEnclave& enclave() { return module_->enclave(); }
  sim::SimUser& user() { return module_->user(); }

  static unsigned mode(const std::filesystem::path& file);

 private:
  std::filesystem::path directory_;
  std::unique_ptr<sim::EnclaveModule> module_;
};

}  // namespace orvik::test
