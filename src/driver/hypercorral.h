// The whole task, as the entry function runs it: start-up, then the
// monitoring loop until an ending.
#ifndef HC_DRIVER_HYPERCORRAL_H
#define HC_DRIVER_HYPERCORRAL_H

#include "driver/timings.h"

// Every ending leaves the process through the client runtime (the exit with
// 197 of a job whose time is used up included); returns 0 only when an
// ending returned instead.
int run_task(int argc, char** argv, const DRIVER_TIMINGS& timings);

#endif
