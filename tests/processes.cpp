#include "processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ruvo::test {

bool read_until(int fd, std::string* text, std::size_t size, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (text->size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) // the end, or a terminal's master once the slave is gone
            break;
        text->append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

// A process of its own, in a session of its own and no child of this one
// (its parent leaves at once), waits for the end of a pipe whose writing
// end only this process holds; the system closes it when this process
// ends, whatever ends it.  The writing end is closed on exec, so that the
// programs a test starts do not hold it.
void run_at_our_end(const std::string& cleanup, const std::string& arg)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        if (setsid() < 0 || fork() != 0)
            _exit(0);
        const int nothing = open("/dev/null", O_RDWR);
        (void)dup2(nothing, STDIN_FILENO);
        (void)dup2(nothing, STDOUT_FILENO);
        (void)dup2(nothing, STDERR_FILENO);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ends[0])
                (void)close(fd);
        for (char byte = 0;;) {
            const ssize_t got = read(ends[0], &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
        execl("/bin/sh", "sh", "-c", cleanup.c_str(), "sh", arg.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[0]);
    if (child > 0) {
        int raw = 0;
        while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    // ends[1] stays open for as long as this process lives.
}

namespace {

// Read by kill_started() from a signal handler: plain slots, 0 when free.
volatile pid_t started[64];

} // namespace

void note_started(pid_t target)
{
    for (auto& slot : started)
        if (slot == 0) {
            slot = target;
            return;
        }
}

void note_ended(pid_t target)
{
    for (auto& slot : started)
        if (slot == target)
            slot = 0;
}

void kill_started()
{
    for (auto& slot : started)
        if (slot != 0)
            (void)kill(slot, SIGKILL);
}

void end_started()
{
    for (auto& slot : started) {
        const pid_t target = slot;
        if (target == 0)
            continue;
        (void)kill(target, SIGKILL);
        int raw = 0;
        while (waitpid(target, &raw, 0) > 0 || errno == EINTR) {
        }
        slot = 0;
    }
}

} // namespace ruvo::test
