// Debugger output and breaks. Output goes to standard error, one write per line, so lines from
// several threads do not interleave.
#pragma once

#include <string_view>

namespace platform {

void WriteDebugOutput(std::string_view text);
// True when a tracer (debugger) is attached to this process.
bool IsDebuggerAttached();
// Stops in the attached debugger; does nothing when none is attached.
void BreakIntoDebugger();

}  // namespace platform
