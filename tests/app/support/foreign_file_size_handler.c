/* Preloaded into a program by the host check, this module plays a library that installs its own
 * handler for the file-size signal once the program has started, and again each time the program
 * puts its own back (as LLVM, which the OpenCL run-time and Mesa load, does when it compiles). The
 * handler does what such a handler does: it puts the default back and raises the signal again,
 * so a write past the file-size limit that reaches it ends the process. Each installation is
 * announced on standard error as "foreign file-size handler installed". */
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static void foreign_handler(int signal_number)
{
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal_number, &fallback, NULL);
    raise(signal_number);
}

static void* keep_installing(void* unused)
{
    static const char announcement[] = "foreign file-size handler installed\n";
    (void)unused;
    for (;;) {
        struct sigaction current;
        sigaction(SIGXFSZ, NULL, &current);
        /* Only once the program has installed a handler of its own: before that the default
         * would end the process anyway. */
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN
            && current.sa_handler != foreign_handler) {
            struct sigaction mine;
            memset(&mine, 0, sizeof mine);
            mine.sa_handler = foreign_handler;
            sigemptyset(&mine.sa_mask);
            sigaction(SIGXFSZ, &mine, NULL);
            if (write(2, announcement, sizeof announcement - 1) < 0) {
                /* nothing to do without standard error */
            }
        }
        usleep(20000);
    }
    return NULL;
}

__attribute__((constructor)) static void start_installing(void)
{
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attributes, keep_installing, NULL);
    pthread_attr_destroy(&attributes);
}
