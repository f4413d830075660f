// File time stamps of open files.
#pragma once

namespace platform {

// Sets the last-write time of the open file fd to now, leaving the access time; false on error.
bool SetFileModifiedToNow(int fd);

}  // namespace platform
