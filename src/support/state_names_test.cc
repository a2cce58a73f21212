/*
 * Checks the tables through their edges: for each function the first and last code must give the
 * expected names, and the codes just outside must give its fallback. A name added or dropped
 * shifts an edge and shows up here. The suspend reasons are sampled separately.
 */
#include "support/state_names.h"

#include <gtest/gtest.h>

namespace {

TEST(StateNames, EndsOfEachRangeAndTheFallbacks) {
    const struct {
        const char* (*fn)(int);
        int first, last;
        const char *first_name, *last_name, *fallback;
    } cases[] = {
        {network_status_string, 0, 3, "online", "reference site lookup pending", "unknown"},
        {rpc_reason_string, 1, 7, "Requested by user", "Requested by project", "Unknown reason"},
        {run_mode_string, 1, 3, "always", "never", "unknown"},
        {battery_state_string, 1, 4, "discharging", "overheated", "unknown"},
        {result_client_state_string, 0, 7, "new", "upload failed", "unknown"},
        {result_scheduler_state_string, 0, 2, "uninitialized", "scheduled", "unknown"},
        {active_task_state_string, 0, 10, "UNINITIALIZED", "COPY_PENDING", "Unknown"},
        {batch_state_string, 0, 4, "uninitialized", "retired", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.fn(c.first), c.first_name);
        EXPECT_STREQ(c.fn(c.last), c.last_name);
        EXPECT_STREQ(c.fn(c.first - 1), c.fallback) << c.first_name;
        EXPECT_STREQ(c.fn(c.last + 1), c.fallback) << c.first_name;
        // This spells the smallest int, whose digits do not fit an int literal before the minus
        // sign. It would overflow if lookup() subtracted before testing the lower bound.
        EXPECT_STREQ(c.fn(-2147483647 - 1), c.fallback) << c.first_name;
    }
    // Entries from the middle catch a swap that the edges would miss.
    EXPECT_STREQ(active_task_state_string(7), "COULDNT_START");
    EXPECT_STREQ(result_client_state_string(3), "compute error");
}

TEST(StateNames, SuspendReasonsAreSingleValues) {
    EXPECT_STREQ(suspend_reason_string(1), "on batteries");
    EXPECT_STREQ(suspend_reason_string(32), "need disk space - check preferences");
    EXPECT_STREQ(suspend_reason_string(4096), "requested by operating system");
    EXPECT_STREQ(suspend_reason_string(4100), "GUI not active");
    // Covers zero, a combination (1 and 2), the unused power of two 64, the value just past the
    // last reason, and a negative one.
    for (int r : {0, 3, 64, 4101, -1}) EXPECT_STREQ(suspend_reason_string(r), "unknown reason");
}

}  // namespace
