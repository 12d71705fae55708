#pragma once
// The process that started this one. A parent that exits hands its children
// to init or a subreaper, so getppid() read later names someone else; a watch
// for the parent's exit compares against this value instead. The first call
// fixes it, so a process calls it first thing in main.
#include <sys/types.h>

namespace orvik::support {

pid_t launchingParent();

}  // namespace orvik::support
