#include "support/similar_name.h"

#include "gtest/gtest.h"

namespace {

TEST(SimilarName, EditDistance) {
    struct Case {
        const char* a;
        const char* b;
        size_t distance;
    } cases[] = {
        {"", "", 0},         {"abc", "", 3},         {"", "abc", 3},
        {"triger", "trigger", 1},                    {"tirgger", "trigger", 1},
        {"Job_Duration", "job_duration", 0},         {"kitten", "sitting", 3},
        {"ab", "ba", 1},     {"abcd", "badc", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(hc::edit_distance(c.a, c.b), c.distance);
    }
}

TEST(SimilarName, NearestOrNone) {
    const std::vector<std::string> keys = {"completion_trigger_file", "temporary_exit_trigger_file",
                                           "job_duration", "os_name", "enable_network"};
    struct Case {
        const char* word;
        const char* expected;
    } cases[] = {
        {"completion_triger_file", "completion_trigger_file"},
        {"temporary_exit_triger_file", "temporary_exit_trigger_file"},
        {"job_duraiton", "job_duration"},
        {"JOB_DURATION", "job_duration"},
        {"enable_networking", "enable_network"},
        // Too far from every key to be a slip.
        {"gizmo", ""},
        {"os", ""},
        {"duration", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(hc::similar_name(c.word, keys), c.expected);
    }
}

}  // namespace
