#pragma once
// The device secret in the desktop's keyring, as the desktop's own tool
// (secret-tool) sees it.
#include "testlib/KeyFiles.h"

namespace orvik::test {

// The secret; empty when there is none.
Bytes keyringSecret();
// Removes it, as a fresh keyring would be.
void clearKeyringSecret();

}  // namespace orvik::test
