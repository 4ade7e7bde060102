// A ruvo that never ends, for proving that the tests end by their own
// deadlines and leave nothing behind when a program under test hangs.
// Preloaded into every process of a test run (LD_PRELOAD, which the
// Python tests pass on where RUVO_TEST_PRELOAD names this library), it
// stops each of the project's programs before main, for good, and leaves
// every other program alone.
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

bool is_ours()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    return std::strncmp(name, "ruvo", 4) == 0;
}

__attribute__((constructor)) void never_end()
{
    if (is_ours())
        for (;;)
            (void)pause();
}

} // namespace
