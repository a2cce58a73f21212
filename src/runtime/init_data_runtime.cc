#include "runtime/init_data_runtime.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/time_util.h"

namespace {

// Stand-in for the runtime's message prefix (kavri_msg_prefix): swap it for
// that function once it exists. Same format: "%H:%M:%S (pid):".
const char* init_data_msg_prefix(char* buf, size_t size) {
    time_t t = static_cast<time_t>(dtime());
    struct tm tm;
    char hms[32];
    if (!localtime_r(&t, &tm)) {
        snprintf(buf, size, "localtime() failed");
    } else if (!strftime(hms, sizeof(hms), "%H:%M:%S", &tm)) {
        snprintf(buf, size, "strftime() failed");
    } else {
        snprintf(buf, size, "%s (%d):", hms, static_cast<int>(getpid()));
    }
    return buf;
}

}  // namespace

APP_INIT_DATA& kavri_runtime_init_data() {
    // Built on first use, never destroyed: the process ends inside the
    // runtime's exit calls, which may still read it.
    static APP_INIT_DATA* aid = new APP_INIT_DATA;
    return *aid;
}

int kavri_parse_init_data_file() {
    APP_INIT_DATA& aid = kavri_runtime_init_data();
    aid.clear();
    aid.checkpoint_period = 300;
    char prefix[256];
    FILE* f = kavri_fopen(INIT_DATA_FILE, "r");
    if (!f) {
        fprintf(stderr, "%s Can't open init data file - running in standalone mode\n",
                init_data_msg_prefix(prefix, sizeof(prefix)));
        return ERR_FOPEN;
    }
    int retval = parse_init_data_file(f, aid);
    fclose(f);
    if (retval) {
        fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n",
                init_data_msg_prefix(prefix, sizeof(prefix)));
    }
    return retval;
}

int kavri_get_init_data(APP_INIT_DATA& aid) {
    aid = kavri_runtime_init_data();
    return 0;
}

int kavri_get_init_data_p(APP_INIT_DATA* aid) {
    if (!aid) return ERR_NULL;
    *aid = kavri_runtime_init_data();
    return 0;
}
