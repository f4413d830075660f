/*
 * Confines a freshly forked child and can later kill its process group. ConfineChildProcess gives
 * the child its own group, SIGKILL on parent death and no core dumps, then applies each nonzero
 * limit; it exits with 127 if any step fails. KillProcessGroup signals that group through the
 * child's pid.
 */
#include "child_process.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// Soft and hard limit both; never above a hard limit already in force (raising it would fail).
bool setLimit(int resource, rlim_t value)
{
    rlimit current{};
    if (::getrlimit(resource, &current) != 0)
        return false;
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < value)
        value = current.rlim_max;
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

}  // namespace

void ConfineChildProcess(const ChildProcessLimits& limits, std::int64_t parentPid)
{
    bool ok = ::setpgid(0, 0) == 0;
    ok = ok && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
    // Checked after PR_SET_PDEATHSIG is in force: if the parent already died, getppid differs and
    // the child exits.
    ok = ok && ::getppid() == pid_t(parentPid);
    ok = ok && setLimit(RLIMIT_CORE, 0);
    if (ok && limits.addressSpaceBytes)
        ok = setLimit(RLIMIT_AS, rlim_t(limits.addressSpaceBytes));
    if (ok && limits.cpuSeconds)
        ok = setLimit(RLIMIT_CPU, rlim_t(limits.cpuSeconds));
    if (ok && limits.openFiles)
        ok = setLimit(RLIMIT_NOFILE, rlim_t(limits.openFiles));
    if (!ok)
        ::_exit(127);
}

void KillProcessGroup(std::int64_t pid)
{
    if (pid > 1)
        ::kill(-pid_t(pid), SIGKILL);
}

}  // namespace platform
