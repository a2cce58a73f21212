// VBOX_CHECKPOINT::parse over any "vbox_checkpoint.xml"; a record that reads
// must read back the same after the program writes it.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fuzz_support.h"
#include "jobfiles/vbox_checkpoint.h"

using hc_fuzz::check;

namespace {

// Written with "%f": six decimals, and a time too large or not a number is
// not expected to come back exactly.
bool same_time(double a, double b) {
    if (!isfinite(a) || fabs(a) > 1e12) return true;
    return fabs(a - b) <= 1e-6 + 1e-12 * fabs(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    hc_fuzz::write_file("vbox_checkpoint.xml", hc_fuzz::as_text(data, size));
    VBOX_CHECKPOINT cp;
    int rc = cp.parse();
    check(rc == 0 || rc == -112, "unexpected result");
    if (rc != 0) return 0;

    check(cp.write() == 0, "write failed");
    VBOX_CHECKPOINT back;
    check(back.parse() == 0, "the written record does not read");
    check(same_time(cp.elapsed_time, back.elapsed_time), "elapsed time changed");
    check(same_time(cp.cpu_time, back.cpu_time), "CPU time changed");
    check(cp.webapi_port == back.webapi_port, "web API port changed");
    check(cp.remote_desktop_port == back.remote_desktop_port, "remote desktop port changed");
    return 0;
}
