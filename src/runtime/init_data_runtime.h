// The runtime's process-wide copy of the init data, and the calls that
// (re)read it and hand out copies of it.
#ifndef HC_RUNTIME_INIT_DATA_RUNTIME_H
#define HC_RUNTIME_INIT_DATA_RUNTIME_H

#include "initdata/app_init_data.h"

// The name of the init data file in the slot directory.
#define INIT_DATA_FILE "init_data.xml"

// (Re)reads init_data.xml of the current directory into the runtime copy:
// 0; -108 when the file is missing or cannot be opened (the copy is then
// cleared, with a checkpoint period of 300 s); or the reader's error (the
// copy keeps what was read). Failures are reported on standard error and
// mean standalone mode.
int kavri_parse_init_data_file();

// Reads init_data.xml again, for a change of the client's preferences: the
// runtime copy is replaced only by a file read whole (0); a file that cannot
// be opened (-108) or read (the reader's error) leaves the copy as it was.
// Nothing is written to standard error.
int kavri_reread_init_data_file();

// Assign the runtime copy to the caller's record: 0 (-116 for a null
// pointer).
int kavri_get_init_data(APP_INIT_DATA& aid);
int kavri_get_init_data_p(APP_INIT_DATA* aid);

// The runtime copy itself, for the runtime's own use (shm_key, client_pid,
// wu_cpu_time, checkpoint_period, fraction_done_*, slot). Only the main
// thread writes it, inside kavri_parse_init_data_file.
APP_INIT_DATA& kavri_runtime_init_data();

#endif
