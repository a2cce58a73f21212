// The demo job of examples/demo, run as examples/run-demo.sh runs it, so
// that the README's demo keeps working.
#include <algorithm>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

using Demo = Scenario;

TEST_F(Demo, ReportsProgressSendsATrickleIsCheckpointedOnceAndFinishes) {
    for (const char* name : {"vbox_job.xml", "vm_image.vdi"}) {
        std::string text = read(std::string(E2E_EXAMPLES_DIR "/demo/") + name);
        ASSERT_FALSE(text.empty()) << name;
        hc_test::write_all(project() + "/" + name, text);
    }
    const std::string timeline = project() + "/../timeline.html";
    EXPECT_EQ(run({"--soft-link", "vbox_job.xml=../project/vbox_job.xml", "--copy",
                   project() + "/vm_image.vdi", "--max-restart-delay", "5", "--max-runs", "2",
                   "--timeline", timeline}),
              0);
    EXPECT_EQ(finish_file(), "0 \"Demo job finished: 10 of 10 steps\" notice");
    EXPECT_EQ(temporary_exit_file(),
              "2 \"Demo job: checkpoint at step 8, back in 2 seconds\" notice");
    // Sent by the temporary exit at step 8 at the latest, however seldom the
    // loop looked at the trickle file meanwhile.
    EXPECT_TRUE(find_event("trickle-up", "<variety>trickle</variety><demo><step>5</step>"));

    // Progress from the guest's file, on past the checkpoint (0.8) after the
    // restart.
    double highest = 0;
    for (const Event& e : statuses())
        highest = std::max(highest, field(e.details, "fraction_done"));
    EXPECT_GE(highest, 0.9);

    // One snapshot, restored at the second start; the guest went on from it.
    EXPECT_EQ(calls_starting("snapshot " + vm_name() + " take", true).size(), 1u);
    EXPECT_EQ(calls_starting("snapshot " + vm_name() + " restorecurrent", true).size(), 1u);
    EXPECT_TRUE(task_log_has("demo guest: booted (snapshot) at step 8 of 10"));
    expect_no_vm_left();

    // The demo's timeline: the ending, both runs and the checkpoint the task
    // log names.
    std::string page = read(timeline);
    EXPECT_NE(page.find("Finished with status 0: &quot;Demo job finished: 10 of 10 steps&quot;"),
              std::string::npos);
    EXPECT_NE(page.find("<title>run 2: task-exit status=0 finish"), std::string::npos);
    EXPECT_NE(page.find("s: Checkpoint completed.</title>"), std::string::npos);
}

}  // namespace
}  // namespace e2e
