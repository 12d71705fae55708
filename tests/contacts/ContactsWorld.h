#pragma once
// A fresh simulated address book per test, installed as the platform's
// contacts store, with access granted unless the test says otherwise.
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Platform.h"
#include "platform/sim/contacts/ContactsModule.h"

namespace orvik::test {

class ContactsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = std::make_unique<sim::ContactsModule>();
    auto platform = std::make_shared<platform::Platform>();
    module_->provide(*platform);
    platform::install(platform);
    store().setStatus(platform::ContactsAuthorization::authorized);
  }
  void TearDown() override {
    platform::install(std::make_shared<platform::Platform>());
    module_.reset();
  }

  sim::SimContactsStore& store() { return module_->store(); }
  // People in their world form, e.g. {"given": "Ada", "emails": ["ada@x.org"]}.
  void people(const nlohmann::json& list) { module_->load({{"contacts", {{"people", list}}}}); }
  sim::ContactsModule& module() { return *module_; }

 private:
  std::unique_ptr<sim::ContactsModule> module_;
};

}  // namespace orvik::test
