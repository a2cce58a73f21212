/*
 * Checks the command-line parser by running it on made-up argument lists and comparing both the
 * settings it fills and the text it writes to standard error. One helper builds a C-style argument
 * vector, captures standard error around the parse and hands back settings and log together, so
 * the tests are mostly tables of arguments and expected results.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    COMMAND_LINE_SETTINGS settings;
    std::string log;
};

Parsed parse(std::vector<std::string> args) {
    // Takes the place of the program name. It has to go in before the pointers are collected:
    // inserting afterwards could move the strings and leave the pointers stale.
    args.insert(args.begin(), "hypercorral");
    std::vector<char*> argv;
    // The reference matters: the pointers must lead into `args` itself, which outlives the parse,
    // and not into a copy that ends with each pass.
    for (auto& a : args) argv.push_back(&a[0]);
    // The closing null that C promises at argv[argc]; the count passed on does not include it.
    argv.push_back(nullptr);
    Parsed p;
    testing::internal::CaptureStderr();
    parse_options(static_cast<int>(args.size()), argv.data(), p.settings);
    p.log = testing::internal::GetCapturedStderr();
    return p;
}

TEST(ParseOptions, Table) {
    const struct {
        std::vector<std::string> args;
        double trickle, nthreads, memory;
        int vmimage;
        bool register_only;
    } cases[] = {
        {{}, 0, 0, 0, 0, false},
        {{"--nthreads", "2", "--memory_size_mb", "2048"}, 0, 2, 2048, 0, false},
        {{"--memory_size_mb", "2048", "--nthreads", "2"}, 0, 2, 2048, 0, false},
        {{"--vmimage", "3", "--register_only"}, 0, 0, 0, 3, true},
        {{"--register_only", "--trickle", "1.5"}, 1.5, 0, 0, 0, true},
        // A period that is not a positive finite number is no period.
        {{"--trickle", "-5"}, 0, 0, 0, 0, false},
        {{"--trickle", "nan"}, 0, 0, 0, 0, false},
        {{"--trickle", "inf"}, 0, 0, 0, 0, false},
        {{"--trickle", "-inf"}, 0, 0, 0, 0, false},
        // Unknown arguments are skipped one at a time.
        {{"--bogus", "--nthreads", "4", "extra"}, 0, 4, 0, 0, false},
        {{"--nthreads", "many", "--vmimage", "x"}, 0, 0, 0, 0, false},
        {{"--vmimage", "99999999999"}, 0, 0, 0, 2147483647, false},
        // A value that is itself an option name is tested as that option next.
        {{"--trickle", "--nthreads", "8"}, 0, 8, 0, 0, false},
        {{"--nthreads", "--register_only"}, 0, 0, 0, 0, true},
        // A value consumed by an earlier option is not examined again later.
        {{"--memory_size_mb", "--nthreads", "3"}, 0, 0, 0, 0, false},
    };
    // The last two kinds of row differ in outcome: "--trickle --nthreads 8" still gives 8 threads,
    // while "--memory_size_mb --nthreads 3" leaves both numbers at 0.
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        std::string where = testing::PrintToString(c.args);
        // Exact comparison also catches a NaN that slipped through, since NaN equals nothing, not
        // even itself.
        EXPECT_EQ(p.settings.trickle, c.trickle) << where;
        EXPECT_EQ(p.settings.nthreads, c.nthreads) << where;
        EXPECT_EQ(p.settings.memory_size_mb, c.memory) << where;
        EXPECT_EQ(p.settings.vmimage, c.vmimage) << where;
        EXPECT_EQ(p.settings.register_only, c.register_only) << where;
    }
}

TEST(ParseOptions, TrickleFeatureLine) {
    Parsed on = parse({"--trickle", "3600"});
    EXPECT_EQ(on.settings.trickle, 3600);
    EXPECT_NE(on.log.find("): Feature: Enabling trickle-ups (Interval: 3600.000000)\n"),
              std::string::npos)
        << on.log;
    // The whole log must be empty here, so neither the feature line nor a warning may appear.
    EXPECT_EQ(parse({"--trickle", "0"}).log, "");
    EXPECT_EQ(parse({"--trickle", "-5"}).log, "");
}

TEST(ParseOptions, IgnoredArgumentsAreNamedOnce) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--nthreads", "2", "--vmimage", "3"}, {}},
        {{"--nthread", "2", "extra", "--nthread", "3"},
         {"NOTE: Ignoring the command-line argument '--nthread'; did you mean '--nthreads'?",
          "NOTE: Ignoring the command-line argument '2'.",
          "NOTE: Ignoring the command-line argument 'extra'.",
          "NOTE: Ignoring the command-line argument '3'."}},
        // A value that is an option name is the option's value, not ignored.
        {{"--memory_size_mb", "--registeronly"}, {}},
        {{"--register-only"},
         {"NOTE: Ignoring the command-line argument '--register-only'; did you mean "
          "'--register_only'?"}},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        std::string where = testing::PrintToString(c.args);
        std::string expected;
        for (const std::string& line : c.lines) expected += "): " + line + "\n";
        std::string got;
        // Cuts out each message from the end of its prefix through its newline, so what the prefix
        // holds does not matter. If a newline were missing, the length would wrap to a huge value
        // and substr() would take the rest.
        for (size_t at = p.log.find("): "); at != std::string::npos;
             at = p.log.find("): ", at + 1)) {
            got += p.log.substr(at, p.log.find('\n', at) + 1 - at);
        }
        EXPECT_EQ(got, expected) << where;
    }
}

TEST(ParseOptions, ValueOptionAsLastArgumentIsIgnored) {
    for (const char* opt : {"--trickle", "--nthreads", "--memory_size_mb", "--vmimage"}) {
        // With "--nthreads" itself as the last argument, the earlier value 2 must survive: a
        // missing value does not reset the setting to 0.
        Parsed p = parse({"--nthreads", "2", opt});
        EXPECT_EQ(p.settings.nthreads, 2) << opt;
        EXPECT_EQ(p.settings.trickle, 0) << opt;
        EXPECT_NE(p.log.find(std::string("WARNING: Option '") + opt + "' has no value; ignored."),
                  std::string::npos)
            << p.log;
    }
}

}  // namespace
