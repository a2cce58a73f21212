// "--self-test": proves that this computer's VirtualBox can carry a job
// through its whole life, with a throwaway VM driven by the program's own
// controller and command lines: VirtualBox found as a task finds it, a blank
// disk (createmedium) and a VM in a temporary folder, started headless,
// paused and resumed, a snapshot taken and deleted, its state saved and
// started again, powered off, deregistered with its media, and nothing left
// registered. Each step is printed with its outcome and time, and at the end
// the folder that keeps the transcript (vbox_trace.txt, vbox_replay.txt,
// VBox.log, and the program's log lines in stderr.txt) for a bug report. A
// failed step or SIGINT/SIGTERM/SIGHUP still removes what was made. The
// folder it was started from is left as it was.
#ifndef HC_DRIVER_SELFTEST_H
#define HC_DRIVER_SELFTEST_H

#include <stdio.h>

// The steps, in the order they run; their names as printed.
extern const char* const kSelfTestSteps[];
extern const int kSelfTestStepCount;

// The whole mode, the report on `out`: 0 when every step passed, else 1.
int run_self_test(FILE* out);

#endif
