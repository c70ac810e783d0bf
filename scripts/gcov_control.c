/* Preloaded into a program built with gcov's counters (scripts/viewer_coverage):
 * SIGUSR1 zeroes the counters (__gcov_reset), SIGUSR2 adds them to the .gcda
 * files (__gcov_dump). A thread of its own waits for the two signals, which
 * every other thread keeps blocked, and after each one appends a line to the
 * file $ZENTARIL_GCOV_ACK, so that the sender knows when it is done. */
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

static sigset_t signals;

static void *serve(void *unused) {
    (void)unused;
    void (*reset)(void) = (void (*)(void))dlsym(RTLD_DEFAULT, "__gcov_reset");
    void (*dump)(void) = (void (*)(void))dlsym(RTLD_DEFAULT, "__gcov_dump");
    const char *ack = getenv("ZENTARIL_GCOV_ACK");
    /* A program the server starts gets the library too: without counters
     * of its own it has nothing to reset or dump. */
    if (!reset || !dump || !ack) return NULL;
    for (;;) {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0) continue;
        if (sig == SIGUSR1) reset();
        else dump();
        FILE *f = fopen(ack, "a");
        if (f) {
            fputs(sig == SIGUSR1 ? "reset\n" : "dump\n", f);
            fclose(f);
        }
    }
    return NULL;
}

/* Before main, so that every thread the program starts inherits the mask. */
__attribute__((constructor)) static void start(void) {
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, NULL);
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, NULL) != 0) abort();
    pthread_detach(thread);
}
