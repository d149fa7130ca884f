#include "base/random.h"

#include <cerrno>
#include <sys/random.h>

bool fill_random(unsigned char* bytes, std::size_t size)
{
    // A draw larger than 256 bytes may come back short, or be cut by a signal.
    while (size > 0) {
        ssize_t drawn = getrandom(bytes, size, 0);
        if (drawn < 0 && errno == EINTR)
            continue;
        if (drawn <= 0)
            return false;
        bytes += drawn;
        size -= static_cast<std::size_t>(drawn);
    }
    return true;
}
