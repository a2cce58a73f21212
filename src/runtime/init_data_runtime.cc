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

namespace {

// init_data.xml into the cleared record `aid`: 0, -108 with `opened` false
// when the file cannot be opened, or the reader's error.
int read_init_data_file(APP_INIT_DATA& aid, bool& opened) {
    aid.clear();
    aid.checkpoint_period = 300;
    FILE* f = kavri_fopen(INIT_DATA_FILE, "r");
    opened = f != nullptr;
    if (!f) return ERR_FOPEN;
    int retval = parse_init_data_file(f, aid);
    fclose(f);
    return retval;
}

}  // namespace

int kavri_parse_init_data_file() {
    char prefix[256];
    bool opened;
    int retval = read_init_data_file(kavri_runtime_init_data(), opened);
    if (!opened) {
        fprintf(stderr, "%s Can't open init data file - running in standalone mode\n",
                kavri_msg_prefix(prefix, sizeof(prefix)));
    } else if (retval) {
        fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n",
                kavri_msg_prefix(prefix, sizeof(prefix)));
    }
    return retval;
}

int kavri_reread_init_data_file() {
    APP_INIT_DATA fresh;
    bool opened;
    int retval = read_init_data_file(fresh, opened);
    if (retval == 0) kavri_runtime_init_data() = fresh;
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
