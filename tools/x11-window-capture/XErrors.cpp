/*
 * Counts X errors through a replacement handler, so a caller compares the count before and after a
 * round trip.
 */
#include "XErrors.h"

namespace x11capture {
namespace {

int errors = 0;

int noteError(Display*, XErrorEvent*) {
  ++errors;
  return 0;
}

}  // namespace

void countErrors() { XSetErrorHandler(noteError); }

int errorCount() { return errors; }

bool noErrorsSince(Display* display, int before) {
  // The round trip lets errors from earlier requests arrive before the count is compared.
  XSync(display, False);
  return errors == before;
}

}  // namespace x11capture
