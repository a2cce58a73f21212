/*
 * The process-wide status record and a plain copy of it for callers.
 */
#include "runtime/kavri_status.h"

KAVRI_STATUS kavri_status;

int kavri_get_status(KAVRI_STATUS& status) {
    status = kavri_status;
    return 0;
}
