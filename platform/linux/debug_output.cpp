/*
 * Debugging aids: writes text to standard error, tells whether a tracer is attached, and traps
 * into the debugger only when one is.
 */
#include "debug_output.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <unistd.h>

namespace platform {

void WriteDebugOutput(std::string_view text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left) {
        const ssize_t written = ::write(STDERR_FILENO, p, left);
        // An interrupted write is retried, and a partial write continues from where it stopped.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // nowhere to report a failure of the report channel itself
        p += written;
        left -= std::size_t(written);
    }
}

bool IsDebuggerAttached()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            // TracerPid holds the tracer's process id, or 0 when none is attached.
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}

void BreakIntoDebugger()
{
    // The check matters because SIGTRAP raised with no debugger attached would terminate the
    // process.
    if (IsDebuggerAttached())
        std::raise(SIGTRAP);
}

}  // namespace platform
