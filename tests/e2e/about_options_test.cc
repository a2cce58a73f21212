// "--version" and "--help" of the built program, as a packager runs them in
// any folder: they answer, leave the folder empty and start nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/subprocess.h"
#include "testing/test_util.h"

namespace {

// Lists a folder's names in readdir order, without "." and "..". A folder that cannot be opened
// gives one entry holding a message, so a comparison with the empty list fails instead of passing
// by accident.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return {"(cannot open " + dir + ")"};
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

TEST(AboutOptions, AnswerInAnEmptyFolderLeaveItEmptyAndStartNothing) {
    // Kept apart from the folder the program runs in, so the script and its record do not count as
    // files left behind.
    hc_test::TempDir tools;
    // A VBoxManage first on PATH that notes every call.
    std::string called = tools.file("called");
    hc_test::write_all(tools.file("VBoxManage"), "#!/bin/sh\necho \"$@\" >>'" + called + "'\n");
    ASSERT_EQ(chmod(tools.file("VBoxManage").c_str(), 0755), 0);

    for (const char* program : {E2E_PROGRAM, E2E_TASK}) {
        // A question anywhere on the line, after options too.
        const std::vector<std::vector<std::string>> lines = {
            {"--version"}, {"--help"}, {"-V"}, {"--nthreads", "2", "-h"},
            {"--trickle", "60", "--version"}};
        for (const std::vector<std::string>& args : lines) {
            // The last argument is the question, and it decides which answer is checked below:
            // "--nthreads 2 -h" must print the help.
            std::string option = args.back();
            bool version = option == "--version" || option == "-V";
            SCOPED_TRACE(std::string(program) + " " + testing::PrintToString(args));
            // A new folder for each command line, so a leftover file is traced to the run that
            // made it.
            hc_test::TempDir folder;
            hc::SubprocessOptions opt;
            opt.cwd = folder.path();
            // The user home lies inside the watched folder, so creating it would also show up in
            // entries().
            opt.env = {"PATH=" + hc_test::path_with_first(tools.path()),
                       "VBOX_USER_HOME=" + folder.file("virtualbox")};
            opt.timeout = 60;
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), args.begin(), args.end());
            hc::SubprocessResult r = hc::run_subprocess(argv, opt);
            // The exit code is looked at only once the program is known to have exited, not timed
            // out or failed to start.
            ASSERT_EQ(r.status, hc::SubprocessResult::kExited) << hc::describe(r);
            EXPECT_EQ(r.exit_code, 0) << r.output;
            if (version) {
                EXPECT_TRUE(hc_test::starts_with(r.output, "hypercorral ")) << r.output;
                EXPECT_NE(r.output.find("\nbuilt for "), std::string::npos) << r.output;
            } else {
                EXPECT_NE(r.output.find("--nthreads"), std::string::npos) << r.output;
            }
            EXPECT_EQ(entries(folder.path()), std::vector<std::string>{});
        }
    }
    struct stat st;
    // The script creates this file on its first call, so a failing stat after all ten runs (two
    // programs, five lines each) means VBoxManage was not called.
    EXPECT_NE(stat(called.c_str(), &st), 0) << hc_test::read_all(called);
}

}  // namespace
