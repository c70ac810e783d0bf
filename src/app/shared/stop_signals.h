#pragma once
// The termination signals of the programs, taken by a thread of their own
// rather than by a handler inside a signal context.

#include <pthread.h>

#include <csignal>

namespace zentaril_app {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in every
// thread it makes after) and ignores SIGPIPE; gives the blocked set for
// sigwait.
inline sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

}  // namespace zentaril_app
