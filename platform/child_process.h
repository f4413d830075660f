// Confinement of a helper program that the application starts to read untrusted data (the document
// converter): limits set in the child between fork and exec, and an end to everything it started.
//
// ConfineChildProcess runs in the freshly forked child, where only async-signal-safe calls are allowed;
// it uses nothing else. KillProcessGroup runs in the parent.
#pragma once

#include <cstdint>

namespace platform {

struct ChildProcessLimits {
    std::uint64_t addressSpaceBytes = 0;  // virtual memory of the child; 0 leaves it unchanged
    unsigned cpuSeconds = 0;              // processor time of all its threads; 0 leaves it unchanged
    unsigned openFiles = 0;               // highest file descriptor number + 1; 0 leaves it unchanged
};

// In the child, before exec: makes the child the leader of a process group of its own (so
// KillProcessGroup reaches whatever it starts), has it killed when the thread that started it ends
// (a crashed parent leaves no converter behind), applies the limits and forbids core dumps.
// parentPid is the starting process's id, read before the fork: a parent that died before the
// death signal was armed is noticed. Any failed step ends the child at once with exit status 127.
void ConfineChildProcess(const ChildProcessLimits& limits, std::int64_t parentPid);

// Kills (SIGKILL) every process in the group led by pid. A group that no longer exists is fine.
void KillProcessGroup(std::int64_t pid);

}  // namespace platform
