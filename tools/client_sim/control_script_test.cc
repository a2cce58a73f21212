/*
 * Checks the path from option text to the actions handed out: request words, settings, time order
 * and requests bound to events. The cases go through the real parsers and then ControlScript,
 * without sending a message or watching a file. Lists of malformed texts pin down what the parsers
 * refuse.
 */
#include "control_script.h"

#include <gtest/gtest.h>

namespace client_sim {
namespace {

// Covers both short forms, and shows that matching is case-sensitive and that an empty word gives
// an empty message.
TEST(ControlScript, RequestWordsBecomeTheirMessages) {
    const char* const cases[][2] = {
        {"suspend", "<suspend/>"},
        {"resume", "<resume/>"},
        {"quit", "<quit/>"},
        {"abort", "<abort/>"},
        {"reread_app_info", "<reread_app_info/>"},
        {"reread", "<reread_app_info/>"},
        {"network_available", "<network_available/>"},
        {"network", "<network_available/>"},
        {"Suspend", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(control_message(c[0]), c[1]) << c[0];
}

TEST(ControlScript, RereadCarriesItsSettingsInOrder) {
    ScriptAction a;
    std::string error;
    ASSERT_TRUE(parse_at_option("2.5:reread:cpu_usage_limit=50,max_bytes_sec_up=0", a, error))
        << error;
    EXPECT_EQ(a.at, 2.5);
    EXPECT_EQ(a.message, "<reread_app_info/>");
    ASSERT_EQ(a.settings.size(), 2u);
    EXPECT_EQ(a.settings[0], (std::pair<std::string, std::string>{"cpu_usage_limit", "50"}));
    EXPECT_EQ(a.settings[1].first, "max_bytes_sec_up");
    // In turn: no colon, no request, no time, a time out of range, a time that is not a number,
    // then settings that are missing, lack a name, or lack '='.
    for (const char* bad : {"suspend", "1:", ":suspend", "1e999:quit", "nan:quit",
                            "1:reread:", "1:reread:=5", "1:reread:limit"}) {
        EXPECT_FALSE(parse_at_option(bad, a, error)) << bad;
    }
}

TEST(ControlScript, RequestsOnEventsAreKeptApartInTheirOrder) {
    ControlScript script;
    // One text for each path through parse_on_option: a plain request, a reread with settings and
    // a counted event, and a network flag that bypasses parse_at_option.
    const char* const texts[] = {"quit@log:Checkpoint completed.",
                                 "reread:cpu_usage_limit=50@call-start#2:snapshot take",
                                 "suspend_network@file:x"};
    for (const char* text : texts) {
        ScriptAction a;
        std::string error;
        ASSERT_TRUE(parse_on_option(text, a, error)) << text << ": " << error;
        EXPECT_TRUE(a.on_event);
        script.add(a);
    }
    // empty() and take_due look at timed actions only, so three waiting event actions change
    // neither, even at a very late time.
    EXPECT_TRUE(script.empty());
    EXPECT_TRUE(script.take_due(1e9).empty());
    std::vector<ScriptAction> on_events = script.take_event_actions();
    ASSERT_EQ(on_events.size(), 3u);
    EXPECT_EQ(on_events[2].kind, ScriptAction::kSuspendNetwork);
    EXPECT_EQ(on_events[0].message, "<quit/>");
    EXPECT_EQ(on_events[0].trigger.text, "Checkpoint completed.");
    EXPECT_EQ(on_events[1].message, "<reread_app_info/>");
    EXPECT_EQ(on_events[1].settings.size(), 1u);
    EXPECT_EQ(on_events[1].trigger.nth, 2);
    // The first call handed over the whole list, so a second finds nothing.
    EXPECT_TRUE(script.take_event_actions().empty());
    // In turn: no '@', an empty event, an empty request, an unknown request, an event without a
    // colon, and an unknown event kind.
    for (const char* bad : {"quit", "quit@", "@log:x", "nap@log:x", "quit@log", "quit@later:x"}) {
        ScriptAction a;
        std::string error;
        EXPECT_FALSE(parse_on_option(bad, a, error)) << bad;
    }
}

TEST(ControlScript, TakesDueActionsOnceInTimeOrder) {
    ControlScript script;
    // Added out of order, with two actions at 1, to check both the sorting and the order among
    // equal times.
    for (const char* text : {"3:quit", "1:suspend", "2:resume", "1:network"}) {
        ScriptAction a;
        std::string error;
        ASSERT_TRUE(parse_at_option(text, a, error));
        script.add(a);
    }
    EXPECT_TRUE(script.take_due(0.5).empty());
    // The bound is inclusive: both actions at 1 and the one at 2 come out, and "3:quit" stays for
    // the later call.
    std::vector<ScriptAction> due = script.take_due(2);
    ASSERT_EQ(due.size(), 3u);
    EXPECT_EQ(due[0].message, "<suspend/>");
    EXPECT_EQ(due[1].message, "<network_available/>");
    EXPECT_EQ(due[2].message, "<resume/>");
    EXPECT_TRUE(script.take_due(2).empty());
    EXPECT_EQ(script.take_due(100).size(), 1u);
    EXPECT_TRUE(script.empty());
}

}  // namespace
}  // namespace client_sim
