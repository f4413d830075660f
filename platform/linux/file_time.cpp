/*
 * Sets an open file's modification time to now, leaving its access time unchanged; false on
 * failure.
 */
#include "file_time.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

bool SetFileModifiedToNow(int fd)
{
    if (fd < 0)
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    return ::futimens(fd, times) == 0;
}

}  // namespace platform
