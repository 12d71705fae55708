/*
 * Plugs a configurable simulated enclave and a simulated confirming user into the platform and
 * configures both from JSON. At provide time the SimEnclave wraps the platform's own enclave
 * instead of replacing it, and the SimUser answers confirmation prompts. One apply step serves
 * both the world's "enclave" section and the "enclave-set" command. parseUserAnswer turns each
 * JSON answer into a UserAnswer.
 */
#include "platform/sim/passkey/EnclaveModule.h"

#include <stdexcept>

#include "platform/SecureEnclave.h"
#include "platform/shared/DeviceSecret.h"
#include "platform/UserConfirmation.h"

namespace orvik::sim {

using nlohmann::json;

UserAnswer parseUserAnswer(const json& value) {
  // Any integer is taken as an error code to fail with, without a range check.
  if (value.is_number_integer()) return UserAnswer::failWith(value.get<int64_t>());
  if (value.is_string()) {
    const auto& word = value.get_ref<const std::string&>();
    if (word == "confirm") return UserAnswer::confirm();
    if (word == "cancel") return UserAnswer::cancel();
    if (word == "unavailable") return UserAnswer::failWith(platform::ConfirmationCode::biometryNotAvailable);
    if (word == "never") return UserAnswer::never();
  }
  // Strings other than the four words, and every other JSON type, end here.
  throw std::runtime_error("enclave answer: expected \"confirm\", \"cancel\", \"unavailable\", \"never\" or an error code, got " +
                           value.dump());
}

EnclaveModule::EnclaveModule() : enclave_(std::make_shared<SimEnclave>()), user_(std::make_shared<SimUser>()) {}

void EnclaveModule::provide(platform::Platform& platform) {
  // The real software enclave of this user, unless a test moved the device.
  platform.decorate<platform::SecureEnclave>([&](std::shared_ptr<platform::SecureEnclave> inner) {
    // wrap ignores the platform enclave once a device secret path was set, so the device a test
    // moved to survives decoration.
    enclave_->wrap(std::move(inner), platform::DeviceSecret::defaultPath());
    return enclave_;
  });
  platform.provide<platform::UserConfirmation>(user_);
}

void EnclaveModule::apply(const json& section) {
  if (!section.is_object()) throw std::runtime_error("enclave: expected an object");
  // An absent key is skipped; a present key that is not a boolean throws.
  auto flag = [&](const char* key, auto set) {
    if (!section.contains(key)) return;
    if (!section[key].is_boolean()) throw std::runtime_error(std::string("enclave.") + key + ": expected true or false");
    set(section[key].get<bool>());
  };
  // Keys apply in this order: the flags, then the device secret, the answer and the answers. A
  // throw on a later key leaves the earlier settings in place.
  flag("available", [&](bool on) { enclave_->setAvailable(on); });
  flag("fail_access_control", [&](bool on) { enclave_->setFailAccessControl(on); });
  flag("fail_generation", [&](bool on) { enclave_->setFailGeneration(on); });
  flag("fail_signing", [&](bool on) { enclave_->setFailSigning(on); });
  if (section.contains("device_secret")) {
    const auto& path = section["device_secret"];
    if (!path.is_string() || path.get_ref<const std::string&>().empty()) {
      throw std::runtime_error("enclave.device_secret: expected a file path");
    }
    // This replaces the wrapped enclave with a software enclave over this secret file.
    enclave_->setDeviceSecretPath(path.get<std::string>());
  }
  // "answer" sets the standing answer, while each element of "answers" is queued in array order.
  if (section.contains("answer")) user_->setAnswer(parseUserAnswer(section["answer"]));
  if (section.contains("answers")) {
    if (!section["answers"].is_array()) throw std::runtime_error("enclave.answers: expected an array");
    for (const auto& answer : section["answers"]) user_->queueAnswer(parseUserAnswer(answer));
  }
}

void EnclaveModule::load(const json& world) {
  if (world.contains("enclave")) apply(world["enclave"]);
}

void EnclaveModule::loadDemo() {
  // The demo has an enclave and a user whose answer is confirm.
  enclave_->setAvailable(true);
  user_->setAnswer(UserAnswer::confirm());
}

std::optional<json> EnclaveModule::control(const json& command) { return commands_.run(command); }

ControlCommands EnclaveModule::commands() {
  return {
      {"enclave-set",
       [this](const json& command) {
         apply(ControlCommands::section(command));
         return ControlCommands::ok();
       }},
      {"enclave-prompts",
       [this](const json&) {
         json prompts = json::array();
         for (const auto& prompt : user_->prompts()) {
           // The operation is written as its integer value.
           prompts.push_back({{"reason", prompt.reason},
                              {"operation", static_cast<int>(prompt.operation)},
                              {"flags", prompt.control.flags}});
         }
         return ControlCommands::ok({{"prompts", prompts}});
       }},
      {"enclave-answer-waiting",
       [this](const json& command) {
         // The answer defaults to "confirm" and is handed to answerWaiting.
         user_->answerWaiting(parseUserAnswer(command.value("answer", json("confirm"))));
         return ControlCommands::ok();
       }},
  };
}

}  // namespace orvik::sim
