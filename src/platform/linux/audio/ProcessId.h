#pragma once
// The process id, asked of the kernel once instead of on every call.
//
// libpulse checks for a fork on every stream call by asking the kernel for
// the process id: two system calls per block a monitor delivers, hundreds a
// second, and a system call is dear on a virtual machine. The helper answers
// getpid() itself from a value taken at start and again in the child of every
// fork (as the C library did until 2.25); processes it starts exec at once.
namespace orvik::linux_audio {

// Takes the id now and keeps it current across forks. Idempotent.
void cacheProcessId();

}  // namespace orvik::linux_audio
