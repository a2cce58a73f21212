/*
 * Runs answer_about_option on made-up command lines and catches what it prints in a memory stream.
 * A helper builds the argv, returns the printed text and hands back the exit status through a
 * pointer. The tests cover the two texts, which question wins, and command lines that must give -1
 * and print nothing.
 */
#include "driver/about.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/host_arch.h"

namespace {

std::string answer(std::vector<const char*> args, int* status) {
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    *status = answer_about_option(static_cast<int>(argv.size()), argv.data(), out);
    // Closing flushes the stream, which brings buffer and size up to date; the buffer is then ours
    // to free.
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST(About, VersionNamesTheProgramItsVersionAndItsBuild) {
    int status = -1;
    std::string text = answer({"hypercorral", "--version"}, &status);
    EXPECT_EQ(status, 0);
    // Searching backwards from position 0 can match at the start alone, so this is a starts-with
    // test.
    EXPECT_EQ(text.rfind("hypercorral " + std::to_string(HC_VERSION) + "\nbuilt for ", 0), 0u)
        << text;
    EXPECT_NE(text.find(hc::cpu_name(hc::build_cpu())), std::string::npos) << text;
    EXPECT_NE(text.find(" or later\n"), std::string::npos) << text;
}

TEST(About, HelpListsTheClientsOptionsAndTheGuide) {
    int status = -1;
    std::string text = answer({"hypercorral", "--help"}, &status);
    EXPECT_EQ(status, 0);
    for (const char* option : {"--trickle", "--nthreads", "--memory_size_mb", "--vmimage",
                               "--register_only", "--version", "--doctor", "--self-test",
                               "docs/job-packaging.md"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(About, AnyQuestionOnTheLineIsAnswered) {
    // In the fourth case --version stands where a thread count belongs and still counts; in the
    // last, -h comes first, so help wins.
    const struct {
        std::vector<const char*> args;
        bool version;
    } cases[] = {
        {{"hypercorral", "-V"}, true},
        {{"hypercorral", "-h"}, false},
        {{"hypercorral", "--nthreads", "2", "--version"}, true},
        {{"hypercorral", "--nthreads", "--version"}, true},
        {{"hypercorral", "--trickle", "60", "-h", "--version"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        int status = -1;
        std::string text = answer(c.args, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(text, c.version ? version_text() : help_text());
    }
}

TEST(About, EveryOtherCommandLineIsLeftToTheTask) {
    // Near misses: names are compared whole and with case, so "-version" and "--help=x" ask
    // nothing.
    const std::vector<std::vector<const char*>> cases = {
        {"hypercorral"},
        {"hypercorral", "--nthreads", "2"},
        {"hypercorral", "-version"},
        {"hypercorral", "--help=x"},
        {"hypercorral", "-H", "-v", "--VERSION"},
    };
    for (const auto& args : cases) {
        // Starts at 0 so that the -1 must come from the call.
        int status = 0;
        EXPECT_EQ(answer(args, &status), "") << args.size();
        EXPECT_EQ(status, -1) << args.size();
    }
}

}  // namespace
