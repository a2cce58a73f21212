/*
 * Exercises the command line parser and the help text through their public functions alone,
 * without starting a task. One test feeds a full command line and checks the fields it fills, then
 * drains the parsed script to see its order. The second feeds faulty command lines and looks for a
 * telling phrase in each error, and the last covers the help request and its text.
 */
#include "sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client_sim {
namespace {

TEST(SimOptions, ReadsOptionsScriptSettingsAndTheTaskCommand) {
    SimOptions o;
    std::string error;
    // Both spellings of an option appear on purpose, the value as the next argument and the value
    // after "=", since the parser has to take either.
    ASSERT_TRUE(parse_sim_options({"--slot",
                                   "s/3",
                                   "--at",
                                   "10:suspend",
                                   "--at=5:quit",
                                   "--die-at",
                                   "5",
                                   "--cpu-usage-limit",
                                   "50",
                                   "--vbox-window",
                                   "--using_sandbox=0",
                                   "--client-pid",
                                   "--max-runs",
                                   "3",
                                   "--soft-link",
                                   "job.xml=../../p/job.xml",
                                   "--shm-key",
                                   "4711",
                                   "--timeline",
                                   "t.html",
                                   "--",
                                   "task",
                                   "--slot",
                                   "x"},
                                  o, error))
        << error;
    EXPECT_EQ(o.slot, "s/3");
    EXPECT_EQ(o.timeline, "t.html");
    EXPECT_EQ(o.init_data.global_prefs.cpu_usage_limit, 50);
    EXPECT_TRUE(o.init_data.vbox_window);
    EXPECT_FALSE(o.init_data.using_sandbox);
    EXPECT_TRUE(o.own_pid_as_client_pid);
    EXPECT_EQ(o.max_runs, 3);
    EXPECT_EQ(o.shm_key, 4711);
    // An assertion rather than an expectation, because the next line indexes the first element.
    ASSERT_EQ(o.soft_links.size(), 1u);
    EXPECT_EQ(o.soft_links[0].second, "../../p/job.xml");
    // Everything after "--" is the task's, options included.
    EXPECT_EQ(o.command, (std::vector<std::string>{"task", "--slot", "x"}));
    // The script runs in time order; equal times keep the command line's order.
    std::vector<ScriptAction> due = o.script.take_due(5);
    // take_due(5) yields the two entries set for second 5: quit first, as it came earlier on the
    // command line, then die. The suspend given first waits for second 10.
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].message, "<quit/>");
    EXPECT_EQ(due[1].kind, ScriptAction::kDie);
    // The entries for second 5 were handed out by the earlier call, so suspend is now at the
    // front. at() throws on an empty result instead of reading past it.
    EXPECT_EQ(o.script.take_due(10).at(0).message, "<suspend/>");
}

// Cases about a bad option mostly end in "-- t", so that a missing task command cannot be the
// reason they are refused.
TEST(SimOptions, BadUsageIsRefusedWithAReason) {
    const std::string long_name(300, 'x');
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{}, "no task"},
        {{"--timeout"}, "needs a value"},
        {{"--nope", "--", "t"}, "unknown option"},
        {{"--verbose=1", "--", "t"}, "takes no value"},
        {{"--at", "x:suspend", "--", "t"}, "time"},
        {{"--at", "-1:suspend", "--", "t"}, "time"},
        {{"--at", "1:dance", "--", "t"}, "unknown request"},
        {{"--at", "1:quit:cpu_usage_limit=5", "--", "t"}, "only reread"},
        // A bad reread setting fails at once, not when it comes due.
        {{"--at", "1:reread_app_info:cpu_usage_limit=500", "--", "t"}, "cpu-usage-limit"},
        {{"--at", "1:reread_app_info:colour=red", "--", "t"}, "unknown init data setting"},
        {{"--shm-key", "0", "--", "t"}, "positive key"},
        {{"--max-runs", "-2", "--", "t"}, "number of runs"},
        {{"--soft-link", "job.xml", "--", "t"}, "LOGICAL=PHYSICAL"},
        {{"--timeline=", "--", "t"}, "needs a file"},
        {{"--checkpoint-period", "soon", "--", "t"}, "not a number"},
        {{"--client-version", "7.2", "--", "t"}, "MAJOR.MINOR.RELEASE"},
        {{"--result-name", long_name, "--", "t"}, "longer than 255"},
    };
    for (const auto& c : cases) {
        // Fresh options for each case, so nothing parsed in one can affect the next.
        SimOptions o;
        std::string error;
        EXPECT_FALSE(parse_sim_options(c.args, o, error)) << c.reason;
        // Matches only part of the message: the wording around the phrase may change, the phrase
        // itself may not.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(SimOptions, HelpNamesEveryInitSettingAndTheExitCodes) {
    SimOptions o;
    std::string error;
    // Help is accepted without a task command, although an empty command line is refused for
    // lacking one.
    ASSERT_TRUE(parse_sim_options({"--help"}, o, error));
    EXPECT_TRUE(o.help);
    std::string usage = sim_usage("kavri-client-sim");
    // The exit codes are searched with two blanks on both sides, so a digit inside other text does
    // not count; the spacing of that table in the help text is therefore part of what is checked.
    for (const char* text : {"--cpu-usage-limit", "--daily-xfer-limit-mb", "--checkpoint-period",
                             "--max-restart-delay", "  0  ", "  1  ", "  2  "}) {
        EXPECT_NE(usage.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace client_sim
