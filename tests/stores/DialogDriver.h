#pragma once
// A person at the stores desktop, answering the passkey prompt through the
// accessibility bus (answer-dialog.py): `press` is "Allow", "Cancel", or
// "none" to only read the prompt. The result's output lists the prompt's
// texts, one per line; exit status 0 once it was found (and pressed).
#include <string>

#include "support/ChildProcess.h"

namespace orvik::test {

support::ChildResult answerDialog(const std::string& press);

// Waits for the prompt, then closes its window through the window manager,
// as the title bar's close button does. True when the prompt was up.
bool closeDialog();

}  // namespace orvik::test
