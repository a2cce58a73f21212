// Start-up of the runtime: diagnostics, the slot lock, the init data, the
// client's shared block (or standalone mode), the checkpoint countdown, and
// then the timer thread and the worker's signal timer.
#ifndef HC_RUNTIME_RUNTIME_INIT_H
#define HC_RUNTIME_RUNTIME_INIT_H

#include "runtime/kavri_options.h"

// Start-up with every flag but manage_descendants set; diagnostics first
// (kDiagnosticsFlags) when not yet initialised, their error returned.
int kavri_init();

// kavri_init_options_general, then the timer thread and the worker's
// signal timer: 0 or the first failure, where start-up stops.
int kavri_init_options(const KAVRI_OPTIONS& options);

// The start-up sequence without the threads and signals: 0, or the
// diagnostics error. A slot held by another process costs a 35-s wait and
// one more try, then a temporary exit with a 600-s delay; the process ends
// there in any case, never running without the lock.
int kavri_init_options_general(const KAVRI_OPTIONS& options);

// No client to talk to: no init data or no shared block.
bool kavri_is_standalone();

#endif
