// The least a process can spend on the wake-ups the task's design
// prescribes, on this host: a thread woken ten times a second (the
// runtime's timer thread), an interval timer raising SIGALRM ten times a
// second on the main thread, and a main loop that sleeps a second at a
// time. It does nothing else; the benchmark measures it beside the program
// to tell the host's price of waking up from the program's own work.
//
//   wake_floor [timer|signal|loop]...   (all three without arguments)
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

namespace {

void on_alarm(int) {}

void* timer_thread(void*) {
    struct timespec tick = {0, 100000000};
    for (;;) nanosleep(&tick, nullptr);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    bool timer = argc == 1, signal = argc == 1;
    for (int i = 1; i < argc; i++) {
        timer |= strcmp(argv[i], "timer") == 0;
        signal |= strcmp(argv[i], "signal") == 0;
    }
    if (timer) {
        // The alarm must reach the main thread only, as in the program.
        sigset_t mask, old;
        sigemptyset(&mask);
        sigaddset(&mask, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &mask, &old);
        pthread_t t;
        pthread_create(&t, nullptr, timer_thread, nullptr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (signal) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_alarm;
        sa.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &sa, nullptr);
        struct itimerval every = {{0, 100000}, {0, 100000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    for (;;) {
        // A second's sleep, resumed after each alarm as the program's is.
        struct timespec left = {1, 0};
        while (nanosleep(&left, &left) != 0) {
        }
    }
}
