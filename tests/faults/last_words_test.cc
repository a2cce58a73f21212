// The guest's last words: trickles written a second before the completion
// file or a request for a temporary exit, two of them at once (the second
// must wait until the client took the first), each reaching the client
// although the loop looks at trickles only every tenth pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

struct WordsCase {
    const char* name;
    const char* exit;    // the guest's EXIT: empty for its completion file
    const char* second;  // the guest's SECOND: empty for one trickle
    const char* ending;
};

void PrintTo(const WordsCase& c, std::ostream* os) {
    *os << c.name;
}

class LastWords : public Campaign, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(LastWords, ReachTheClient) {
    const WordsCase& c = GetParam();
    job("<enable_shared_directory/>"
        "<completion_trigger_file>done</completion_trigger_file>"
        "<temporary_exit_trigger_file>exit_later</temporary_exit_trigger_file>"
        "<trickle_trigger_file>trickle</trickle_trigger_file>"
        "<trickle_trigger_file>trickle2</trickle_trigger_file>");
    guest("last_words", {{"EXIT", c.exit}, {"SECOND", c.second}});
    run_once();
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), c.ending);
    EXPECT_TRUE(find_event("trickle-up", "<variety>trickle</variety><last>words</last>"));
    if (*c.second) {
        EXPECT_TRUE(find_event("trickle-up", "<variety>trickle2</variety><second>words</second>"));
        EXPECT_FALSE(exists(shared_file("trickle2")));
    }
    EXPECT_FALSE(exists(shared_file("trickle")));
    expect_no_crash();
    expect_nothing_left(*c.exit != '\0');
}

const WordsCase kWordsCases[] = {
    {"before_completion", "", "", "finish 0"},
    {"before_temporary_exit", "1", "", "temporary 1"},
    {"two_before_completion", "", "1", "finish 0"},
};

INSTANTIATE_TEST_SUITE_P(Faults, LastWords, ::testing::ValuesIn(kWordsCases),
                         [](const ::testing::TestParamInfo<WordsCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
