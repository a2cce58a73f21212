// parse_init_data_file over any init_data.xml, with the nested preference,
// host and proxy records. Whatever it reads, the writer's text of it must
// read, and read back to the same text: the client and the task must agree.
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "initdata/app_init_data.h"

using hc_fuzz::check;

namespace {

int parse_text(const std::string& text, APP_INIT_DATA& aid) {
    std::string copy = text;
    FILE* f = fmemopen(&copy[0], copy.size() ? copy.size() : 1, "rb");
    check(f != nullptr, "fmemopen failed");
    int rc = parse_init_data_file(f, aid);
    fclose(f);
    return rc;
}

std::string written(const APP_INIT_DATA& aid) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    check(f != nullptr, "open_memstream failed");
    check(write_init_data_file(f, aid) == 0, "write_init_data_file failed");
    fclose(f);
    std::string text(buf, len);
    free(buf);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    // Large records: kept off the stack.
    std::unique_ptr<APP_INIT_DATA> aid(new APP_INIT_DATA);
    int rc = parse_text(hc_fuzz::as_text(data, size), *aid);
    for (double d : {aid->ncpus, aid->checkpoint_period, aid->wu_cpu_time,
                     aid->starting_elapsed_time, aid->rsc_memory_bound, aid->rsc_disk_bound}) {
        check(std::isfinite(d) && d >= 0, "a count, duration or size not finite or negative");
    }
    for (double d : {aid->user_total_credit, aid->host_total_credit, aid->fraction_done_start,
                     aid->fraction_done_end, aid->computation_deadline}) {
        check(std::isfinite(d), "a number that is not finite");
    }
    if (rc != 0) return 0;

    // One read of the written text may still normalise a value the record
    // got from a fix-up (a preference copied from another that has a
    // different rule); after that the text must be stable.
    std::unique_ptr<APP_INIT_DATA> back(new APP_INIT_DATA);
    check(parse_text(written(*aid), *back) == 0, "the written init data does not read");
    std::string second = written(*back);
    check(parse_text(second, *back) == 0, "the written init data does not read");
    check(written(*back) == second, "the written init data reads back differently");

    APP_INIT_DATA copy(*back);
    check(copy.equals_except_app_files(*back), "a copy differs from its original");
    return 0;
}
