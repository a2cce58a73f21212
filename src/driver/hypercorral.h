// The whole task, as the entry function runs it: start-up, then the
// monitoring loop until an ending.
#ifndef HC_DRIVER_HYPERCORRAL_H
#define HC_DRIVER_HYPERCORRAL_H

#include "driver/timings.h"

// Returns only when the job's time was used up before this start (197);
// every other ending leaves the process through the client runtime.
int run_task(int argc, char** argv, const DRIVER_TIMINGS& timings);

#endif
