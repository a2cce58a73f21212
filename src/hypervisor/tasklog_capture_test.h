// The task log capture now lives with the shared test helpers; this name
// stays only until the task driver's tests include that header directly.
#ifndef HC_HYPERVISOR_TASKLOG_CAPTURE_TEST_H
#define HC_HYPERVISOR_TASKLOG_CAPTURE_TEST_H

#include "testing/task_log_capture.h"

#endif
