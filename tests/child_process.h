#pragma once
// Running a piece of a test in a child process, for what can't be watched
// from inside: a call that may never return, and the peak memory a call
// causes (which the test program's own earlier peak would hide).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zentaril_test {

// Whether `work` returns within `seconds` in a child process (which is
// killed when it does not).
inline bool finishes_within(unsigned seconds, const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(seconds);
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How far the peak memory of a child process grows while it runs `work`, in
// kilobytes; -1 when the child did not report.
inline long peak_growth_kb(const std::function<void()>& work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        work();
        ::getrusage(RUSAGE_SELF, &after);
        const long grown = after.ru_maxrss - before.ru_maxrss;
        [[maybe_unused]] const ssize_t n = ::write(pipe_ends[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    long grown = -1;
    if (::read(pipe_ends[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return grown;
}

}  // namespace zentaril_test
