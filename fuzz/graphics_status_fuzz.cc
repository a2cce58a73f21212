// kavri_parse_graphics_status over any "graphics_status.xml".
#include "fuzz_support.h"
#include "runtime/graphics_status.h"
#include "runtime/kavri_status.h"

// Writes the input to disk as the status file, parses it once and accepts only 0 or -112 as the
// result; the parsed values themselves are not compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    hc_fuzz::write_file(GRAPHICS_STATUS_FILE, hc_fuzz::as_text(data, size));
    double updated = 1, cpu = 1, elapsed = 1, fraction = 1;
    KAVRI_STATUS status;
    int rc = kavri_parse_graphics_status(updated, cpu, elapsed, fraction, status);
    hc_fuzz::check(rc == 0 || rc == -112, "unexpected result");
    return 0;
}
