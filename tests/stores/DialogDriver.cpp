/*
 * Drives the passkey prompt from outside. answerDialog runs the answering Python script with the
 * button to press and collects its output within 60 seconds. closeDialog first uses that script
 * only to wait for the prompt, then closes the window by its title through wmctrl.
 */
#include "DialogDriver.h"

#include <chrono>

namespace orvik::test {

support::ChildResult answerDialog(const std::string& press) {
  return support::runChild({"/usr/bin/python3", {ORVIK_ANSWER_DIALOG_SCRIPT, press}, support::Stdio::Null,
                            support::Stdio::Pipe, support::Stdio::Pipe, {}},
                           std::chrono::seconds(60));
}

bool closeDialog() {
  // "none" only reads the prompt, so a nonzero status means it never appeared and nothing is
  // closed.
  if (answerDialog("none").exitStatus != 0) return false;
  auto closed = support::runChild({"/usr/bin/wmctrl", {"-c", "Confirm passkey use"}, support::Stdio::Null,
                                   support::Stdio::Null, support::Stdio::Null, {}},
                                  std::chrono::seconds(20));
  return closed.exitStatus == 0;
}

}  // namespace orvik::test
