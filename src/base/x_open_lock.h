#pragma once

#include <mutex>

// Opening a connection to an X server looks up the authority file's name in one buffer that libXau frees and
// grows without a lock, so two threads opening connections at once corrupt the heap. Every opening in this
// process (the recorder's probes and the window's video system) holds this lock.
inline std::mutex& x_open_mutex()
{
    static std::mutex mutex;
    return mutex;
}
