#include "runtime/init_data_runtime.h"

#include <stdio.h>

#include "runtime/msg_prefix.h"
#include "support/error_numbers.h"
#include "support/file_util.h"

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
                kavri_msg_prefix(prefix, sizeof(prefix)));
        return ERR_FOPEN;
    }
    int retval = parse_init_data_file(f, aid);
    fclose(f);
    if (retval) {
        fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n",
                kavri_msg_prefix(prefix, sizeof(prefix)));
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
