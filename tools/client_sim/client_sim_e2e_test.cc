// The simulator run end to end against a small task on the project's
// runtime: what it writes, what it answers, and how it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/str_util.h"
#include "slot_setup.h"
#include "support/subprocess.h"
#include "testing/test_util.h"

namespace {

// What one finished simulator run left behind: how it ended with its output, and the event log
// read afterwards.
struct SimRun {
    hc::SubprocessResult result;
    std::vector<std::string> events;  // each without its time
};

// The events of dir/events.log, each without its time.
std::vector<std::string> read_events(const hc_test::TempDir& dir) {
    std::vector<std::string> events;
    for (const std::string& line : split(hc_test::read_all(dir.file("events.log")), '\n')) {
        // Cuts at the first blank: "0.512 task-exit status=0" becomes "task-exit status=0". A line
        // without a blank, such as an empty one, is skipped.
        size_t blank = line.find(' ');
        if (blank != std::string::npos) events.push_back(line.substr(blank + 1));
    }
    return events;
}

// Runs the simulator with `sim_args` on the fake task with `task_args`; the
// slot is dir/slot and the event log dir/events.log.
SimRun run_sim(const hc_test::TempDir& dir, const std::vector<std::string>& sim_args,
               const std::vector<std::string>& task_args,
               const std::string& task = CLIENT_SIM_FAKE_TASK, const std::string& cwd = "") {
    std::vector<std::string> argv = {CLIENT_SIM_EXE, "--slot", dir.file("slot")};
    argv.insert(argv.end(), sim_args.begin(), sim_args.end());
    // Everything after "--" belongs to the task, so the simulator does not take the task's
    // arguments for its own options.
    argv.push_back("--");
    argv.push_back(task);
    argv.insert(argv.end(), task_args.begin(), task_args.end());
    hc::SubprocessOptions options;
    // Bounds a simulator that hangs, well above the 30 s the longest fake task sleeps.
    options.timeout = 90;
    options.cwd = cwd;
    SimRun run;
    run.result = hc::run_subprocess(argv, options);
    run.events = read_events(dir);
    return run;
}

// Every pattern begins some event, in this order (other events between).
::testing::AssertionResult in_order(const std::vector<std::string>& events,
                                    const std::vector<std::string>& patterns) {
    // `next` is the first pattern not yet found. An event uses up at most one pattern, so two
    // equal patterns need two events. With patterns a, b the events a, x, b pass, while b, a fail
    // with b missing. Patterns match as prefixes, so "finish-file 3" accepts whatever text
    // follows, and extra events never cause a failure.
    size_t next = 0;
    for (const std::string& e : events) {
        if (next < patterns.size() && e.compare(0, patterns[next].size(), patterns[next]) == 0) {
            next++;
        }
    }
    if (next == patterns.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& e : events) all += "\n  " + e;
    return ::testing::AssertionFailure() << "missing \"" << patterns[next] << "\" in:" << all;
}

// A simulator that was killed or timed out gives -1, which no real exit code equals.
int exit_code(const SimRun& run) {
    return run.result.status == hc::SubprocessResult::kExited ? run.result.exit_code : -1;
}

// The parameter chooses the shared block: true for a System V segment, false for a mapped file.
// The exchange must look the same through both.
class FullExchange : public ::testing::TestWithParam<bool> {};

TEST_P(FullExchange, StatusTrickleGraphicsUploadAndFinish) {
    const bool system_v = GetParam();
    hc_test::TempDir dir;
    hc_test::write_all(dir.file("result.txt"), "42\n");
    std::vector<std::string> sim = {"--copy", dir.file("result.txt"), "--upload-dir",
                                    dir.file("uploads")};
    // The low 16 bits of the process id keep test programs running side by side from sharing a
    // segment in most cases: process 0x1a2b3 gets key 0x4843a2b3. The sum stays positive in an
    // int.
    const int key = 0x48430000 + (getpid() & 0xffff);
    if (system_v) sim.insert(sim.end(), {"--shm-key", std::to_string(key)});

    SimRun run = run_sim(dir, sim,
                         {"status", "0.5", "trickle", "var", "<x>1</x>", "graphics",
                          "http://127.0.0.1:8080", "upload", "result.txt", "finish", "0"});

    EXPECT_EQ(exit_code(run), 0) << run.result.output;
    // `status 0.5` makes the fake task report 5 s of CPU time with a checkpoint at 2.5 s. The
    // upload must be answered before the notice about it goes down to the task.
    EXPECT_TRUE(in_order(
        run.events,
        {"task-start run=1 pid=",
         "status <current_cpu_time>5.000000e+00</current_cpu_time>"
         "<checkpoint_cpu_time>2.500000e+00</checkpoint_cpu_time>"
         "<fraction_done>5.000000e-01</fraction_done>",
         "upload result.txt status=0", "trickle-down-sent <upload_file_status/>",
         "task-exit status=0 finish", "finish-file 0 \"upload result.txt=0\"", "sim-exit code=0"}));
    // Checked apart from the sequence above, as is the graphics message: in one pass
    // take_messages() reads the graphics channel before the trickle channel, so these events need
    // not follow the order of the task's own steps.
    EXPECT_TRUE(in_order(run.events, {"trickle-up <variety>var</variety><x>1</x>"}));
    EXPECT_TRUE(in_order(run.events,
                         {"graphics <web_graphics_url>http://127.0.0.1:8080</web_graphics_url>"}));
    EXPECT_EQ(hc_test::read_all(dir.file("uploads/result.txt")), "42\n");
    // The answer the task reads is a file in the slot; the message sent down only tells it to
    // look.
    EXPECT_EQ(hc_test::read_all(dir.file("slot/kavri_ufs_result.txt")), "<status>0</status>\n");
    EXPECT_NE(run.result.output.find("finished with status 0"), std::string::npos);
    // Without --shm-key the init data holds -1, which tells the task to use the mapped file.
    EXPECT_NE(hc_test::read_all(dir.file("slot/init_data.xml"))
                  .find("<shm_key>" + std::to_string(system_v ? key : -1) + "</shm_key>"),
              std::string::npos);
    // With size 0 and no IPC_CREAT, shmget() only looks the key up, so it fails once the segment
    // is gone.
    if (system_v) {
        // The simulator created the segment, so it removes it.
        EXPECT_LT(shmget(key, 0, 0), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Block, FullExchange, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "SystemV" : "MappedFile";
                         });

TEST(ClientSim, ScriptedRequestsReachTheTask) {
    hc_test::TempDir dir;
    // `wait-quit` keeps the task alive until the quit at 3 s. The requests lie at least half a
    // second apart, several passes of the simulator, so the task has time to take one before the
    // next is due.
    SimRun run = run_sim(
        dir,
        {"--at", "0.5:suspend", "--at", "1.2:resume", "--at",
         "1.9:reread_app_info:cpu_usage_limit=50", "--suspend-network-at", "2.4", "--at", "3:quit"},
        {"wait-quit", "finish", "0"});
    EXPECT_EQ(exit_code(run), 0) << run.result.output;
    // The finish text is written by the task itself, so it proves that each request arrived and
    // not merely that it was sent. The heartbeat goes out with a newline after each tag, but the
    // log shows it on one line.
    EXPECT_TRUE(in_order(
        run.events,
        {"heartbeat <heartbeat/>", "control-sent <suspend/>", "control-sent <resume/>",
         "init-data-rewritten cpu_usage_limit=50", "control-sent <reread_app_info/>",
         "heartbeat <heartbeat/><suspend_network>1</suspend_network>", "control-sent <quit/>",
         "finish-file 0 \"suspended resumed reread cpu_usage_limit=50 "
         "network-suspended quit\""}));
}

// Requests on events go out in the order their events come, and the log
// tells when the task took each.
TEST(ClientSim, RequestsOnEventsReachTheTaskWhenTheirEventsCome) {
    hc_test::TempDir dir;
    // The options stand in the reverse of the order in which they must fire, so passing shows that
    // events and not the command line decide. The graphics message sets off the suspend, its being
    // taken the resume, and that being taken the quit, 0.3 s later.
    SimRun run = run_sim(dir,
                         {"--on", "quit@event+0.3:control-taken <resume/>", "--on",
                          "resume@event:control-taken <suspend/>", "--on",
                          "suspend@event:graphics http://x/", "--note", "event:task-start"},
                         {"graphics", "http://x/", "wait-quit", "finish", "0"});
    EXPECT_EQ(exit_code(run), 0) << run.result.output;
    EXPECT_TRUE(in_order(
        run.events,
        {"task-start run=1", "event-seen event:task-start", "graphics <web_graphics_url>",
         "event-seen event:graphics http://x/", "control-sent <suspend/>",
         "control-taken <suspend/>", "event-seen event:control-taken <suspend/>",
         "control-sent <resume/>", "control-taken <resume/>", "control-sent <quit/>",
         "control-taken <quit/>", "finish-file 0 \"suspended resumed quit\""}));
}

// A line the task writes just before it ends is seen before its exit is
// logged: the sources are read to their end once the task is gone.
TEST(ClientSim, EventsOfTheTasksLastMomentAreSeenBeforeItsExit) {
    hc_test::TempDir dir;
    SimRun run = run_sim(dir, {"--note", "log:my last line"}, {"log", "my last line", "exit", "0"});
    EXPECT_TRUE(in_order(run.events, {"task-start run=1", "event-seen log:my last line",
                                      "task-exit status=0"}));
}

TEST(ClientSim, RestartsAfterATemporaryExitWithTheCappedDelay) {
    hc_test::TempDir dir;
    // The task asks for a delay of 100 s, which the option caps at 0.2 s, hence "restart-wait
    // 0.200". `temp-exit-once` leaves only in the first run, so the second gets as far as `finish
    // 3`.
    SimRun run = run_sim(dir, {"--max-restart-delay", "0.2"},
                         {"status", "0.3", "temp-exit-once", "100", "later", "finish", "3"});
    // A task that finishes with a status other than 0 makes the simulator exit with 1. Code 2 is
    // kept for runs the simulator could not bring to a finish.
    EXPECT_EQ(exit_code(run), 1) << run.result.output;
    EXPECT_TRUE(in_order(
        run.events, {"task-start run=1", "task-exit status=0 temporary-exit",
                     "temporary-exit-file 100 \"later\"", "restart-wait 0.200", "task-start run=2",
                     "task-exit status=3 finish", "finish-file 3", "sim-exit code=1"}));
    EXPECT_NE(run.result.output.find("finished with status 3"), std::string::npos);
    // The second start is told the CPU time of the first one's checkpoint.
    EXPECT_NE(hc_test::read_all(dir.file("slot/init_data.xml"))
                  .find("<wu_cpu_time>1.500000</wu_cpu_time>"),
              std::string::npos);
    EXPECT_FALSE(is_file(dir.file("slot/kavri_lockfile").c_str()));
}

TEST(ClientSim, FailuresEndWithTheSimulatorFailureCode) {
    // Every row must end with simulator code 2, even those where the task finishes with 0 after
    // the quit, because the simulator had already decided to stop. In the second row the sleeping
    // task does not react to the quit at 1 s, so it is killed about 0.5 s later. With --max-runs 2
    // the task asks for a restart each time and the limit ends it.
    const struct {
        std::vector<std::string> sim;
        std::vector<std::string> task;
        const char* program;
        std::vector<std::string> events;  // empty: bad usage, no event log
    } cases[] = {
        {{}, {"exit", "7"}, CLIENT_SIM_FAKE_TASK, {"task-exit status=7 no-exit-file"}},
        {{"--timeout", "1", "--quit-grace", "0.5"},
         {"sleep", "30"},
         CLIENT_SIM_FAKE_TASK,
         {"timeout", "control-sent <quit/>", "task-killed pid="}},
        // A stopping task is asked to quit first, and may end by itself.
        {{"--timeout", "1"},
         {"wait-quit", "finish", "0"},
         CLIENT_SIM_FAKE_TASK,
         {"timeout", "control-sent <quit/>", "task-exit status=0 finish"}},
        {{"--timeout", "1", "--quit-grace", "0"},
         {"sleep", "30"},
         CLIENT_SIM_FAKE_TASK,
         {"timeout", "task-killed pid="}},
        {{"--max-runs", "2"}, {"temp-exit", "0"}, CLIENT_SIM_FAKE_TASK, {"run-limit 2"}},
        // A request whose event does not come in time stops the run.
        {{"--event-deadline", "1", "--on", "suspend@log:never"},
         {"wait-quit", "finish", "0"},
         CLIENT_SIM_FAKE_TASK,
         {"event-missed <suspend/> log:never", "control-sent <quit/>", "task-exit status=0 finish"}},
        {{}, {}, "/nonexistent/task", {"task-start-failed /nonexistent/task"}},
        {{"--nope"}, {}, CLIENT_SIM_FAKE_TASK, {}},
    };
    for (const auto& c : cases) {
        // A fresh directory for each row, so no slot files or events of the row before can satisfy
        // a pattern.
        hc_test::TempDir dir;
        SimRun run = run_sim(dir, c.sim, c.task, c.program);
        EXPECT_EQ(exit_code(run), 2) << run.result.output;
        if (c.events.empty()) {
            EXPECT_NE(run.result.output.find("unknown option --nope"), std::string::npos);
            continue;
        }
        std::vector<std::string> expected = c.events;
        expected.push_back("sim-exit code=2");
        EXPECT_TRUE(in_order(run.events, expected));
    }
    // A task killed at once never got a quit request.
    hc_test::TempDir dir;
    // in_order() passes over extra events, so the row with a grace of 0 would succeed even if a
    // quit had been logged. This run compares every event instead.
    SimRun run = run_sim(dir, {"--timeout", "0.5", "--quit-grace", "0"}, {"sleep", "30"});
    for (const std::string& e : run.events) EXPECT_NE(e, "control-sent <quit/>");
}

TEST(ClientSim, RelativeProgramPathIsFromWhereTheSimulatorRuns) {
    hc_test::TempDir dir;
    std::string task = CLIENT_SIM_FAKE_TASK;
    // Splits the path so that the simulator runs in the task's directory and gets "./name" as the
    // program: /b/task gives the directory /b and "./task". The task itself is started in the
    // slot, where "./name" does not exist, so the simulator has to resolve the path first. The
    // path must contain a slash.
    size_t slash = task.rfind('/');
    SimRun run =
        run_sim(dir, {}, {"finish", "0"}, "./" + task.substr(slash + 1), task.substr(0, slash));
    EXPECT_EQ(exit_code(run), 0) << run.result.output;
}

// Ctrl-C at a terminal signals the whole foreground process group.
TEST(ClientSim, InterruptOfTheSimulatorsGroupReachesTheTaskAsAQuit) {
    hc_test::TempDir dir;
    hc::SubprocessOptions options;
    // Makes the simulator the leader of its own group, so the signal below reaches that group and
    // not the test program.
    options.new_process_group = true;
    pid_t sim = 0;
    ASSERT_EQ(hc::spawn_subprocess({CLIENT_SIM_EXE, "--slot", dir.file("slot"), "--no-progress",
                                    "--", CLIENT_SIM_FAKE_TASK, "wait-quit", "finish", "0"},
                                   options, &sim),
              0);
    bool started = false;
    // Waits up to about 10 s (1000 times 10 ms) for the task to start, so that the interrupt finds
    // a running task. The blank after "task-start" keeps "task-start-failed" from matching.
    for (int i = 0; i < 1000 && !started; i++) {
        started =
            hc_test::read_all(dir.file("events.log")).find(" task-start ") != std::string::npos;
        if (!started) usleep(10000);
    }
    // EXPECT and not ASSERT: even when the start was not seen, the simulator must still be
    // signalled and reaped below.
    EXPECT_TRUE(started);
    // A negative id signals the whole group. The task is not in it, as run_task() gives it a group
    // of its own, so its clean finish can only come from the quit request.
    kill(-sim, SIGINT);
    int status = 0;
    ASSERT_EQ(hc::wait_subprocess(sim, 60, &status), 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_TRUE(in_order(read_events(dir), {"interrupted", "control-sent <quit/>",
                                            "task-exit status=0 finish", "sim-exit code=2"}));
}

TEST(ClientSim, DyingOnPurposeLeavesTheTaskRunning) {
    hc_test::TempDir dir;
    // The task sleeps far longer than the simulator lives, so it is still there to be found after
    // the simulator dies at 0.5 s.
    SimRun run = run_sim(dir, {"--die-at", "0.5", "--client-pid"}, {"sleep", "30"});
    EXPECT_EQ(run.result.status, hc::SubprocessResult::kSignalled);
    EXPECT_EQ(run.result.term_signal, SIGKILL);
    ASSERT_TRUE(in_order(run.events, {"task-start run=1 pid=", "die"}));
    int pid = 0;
    for (const std::string& e : run.events) {
        // 21 is the length of "task-start run=1 pid=", so atoi() starts at the first digit of the
        // process id.
        if (e.compare(0, 21, "task-start run=1 pid=") == 0) pid = atoi(e.c_str() + 21);
    }
    // Must stop the test here: with 0, the calls below would not be about the task.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_exists(pid));
    // Nobody else ends the task now that the simulator is gone.
    kill_program(pid);
    EXPECT_NE(hc_test::read_all(dir.file("slot/init_data.xml")).find("<client_pid>"),
              std::string::npos);
}

// Headless Chromium from Debian's packages, with a profile of its own and
// nothing fetched in the background. Empty when it is not installed.
std::vector<std::string> chromium(const hc_test::TempDir& profile) {
    const char* browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0) return {};
    // Logging to standard error brings the page's console messages into the captured output, where
    // the test searches for "CONSOLE".
    std::vector<std::string> argv = {browser,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--user-data-dir=" + profile.path()};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    return argv;
}

TEST(ClientSim, TimelineOfARehearsalOpensInABrowser) {
    hc_test::TempDir dir;
    hc_test::write_all(dir.file("result.txt"), "42\n");
    // The task log is outside input: its markup must stay text.
    ASSERT_EQ(client_sim::make_dirs(dir.file("slot")), 0);
    // Written before the simulator starts, so the line is in the task log from the beginning. If
    // either the script or the image's error handler came alive in the page, the title would
    // change to "owned".
    hc_test::write_all(dir.file("slot/stderr.txt"),
                       "2027-01-01 00:00:00 (1): ERROR <script>document.title='owned'</script>"
                       "<img src=x onerror=\"document.title='owned'\">\n");
    std::string page = dir.file("timeline.html");
    // Two runs, with a short restart wait between them, give the timeline a status, a trickle, an
    // upload and a restart to draw.
    SimRun run = run_sim(dir, {"--timeline", page, "--copy", dir.file("result.txt"),
                               "--max-restart-delay", "0.2"},
                         {"status", "0.4", "trickle", "v", "<x>1</x>", "upload", "result.txt",
                          "temp-exit-once", "1", "later", "status", "0.9", "finish", "0"});
    ASSERT_EQ(exit_code(run), 0) << run.result.output;
    EXPECT_NE(run.result.output.find("  timeline:  " + page + "\n"), std::string::npos)
        << run.result.output;
    std::string html = hc_test::read_all(page);
    // The checks up to here need no browser, so they still run where the rest is skipped.
    ASSERT_NE(html.find("<svg id=\"timeline\""), std::string::npos);

    hc_test::TempDir profile;
    std::vector<std::string> browser = chromium(profile);
    if (browser.empty()) GTEST_SKIP() << "no /usr/bin/chromium (Debian package chromium)";
    hc::SubprocessOptions options;
    options.timeout = 180;
    // Gives the browser a scratch home, so it neither reads nor changes the user's own files.
    options.env = {"HOME=" + profile.path()};
    std::vector<std::string> dump = browser;
    // --dump-dom prints the document as it stands after loading, so an element a script added or
    // markup that came alive would show in it.
    dump.insert(dump.end(), {"--dump-dom", "file://" + page});
    hc::SubprocessResult r = hc::run_subprocess(dump, options);
    ASSERT_TRUE(r.ok()) << hc::describe(r) << "\n" << r.output;
    // The page as the browser built it: the drawing, the ending, the log
    // line as text, and no console message (a blocked load, a script error).
    EXPECT_NE(r.output.find("<svg id=\"timeline\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("<polyline class=\"fraction\""), std::string::npos);
    EXPECT_NE(r.output.find("Finished with status 0"), std::string::npos);
    // The dump writes a `<` in text as `&lt;`, so this form shows that the log line stayed text.
    // By the same rule, "<img" could only come from a real element.
    EXPECT_NE(r.output.find("ERROR &lt;script&gt;"), std::string::npos);
    // The word "owned" is rightly in the page as log text, so only its place at the end of the
    // title tells that a script ran.
    EXPECT_EQ(r.output.find("owned</title>"), std::string::npos);
    EXPECT_EQ(r.output.find("<img"), std::string::npos);
    EXPECT_EQ(r.output.find("CONSOLE"), std::string::npos) << r.output;

    std::string shot = dir.file("timeline.png");
    std::vector<std::string> screenshot = browser;
    screenshot.insert(screenshot.end(),
                      {"--window-size=1400,900", "--screenshot=" + shot, "file://" + page});
    r = hc::run_subprocess(screenshot, options);
    ASSERT_TRUE(r.ok()) << hc::describe(r) << "\n" << r.output;
    std::string png = hc_test::read_all(shot);
    // A PNG file begins with these eight bytes; an empty or cut-off file fails the comparison too.
    EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    // A blank page compresses to a few kilobytes; the drawing does not.
    EXPECT_GT(png.size(), 20000u);
    // HC_KEEP_TIMELINE_SHOT=FILE keeps the screenshot to look at.
    if (const char* keep = getenv("HC_KEEP_TIMELINE_SHOT")) hc_test::write_all(keep, png);
}

}  // namespace
