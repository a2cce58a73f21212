// What a job does when its VM is saved, powered off or paused from outside
// the task: by a host shutdown, or by the volunteer in VirtualBox's window.
#include <string.h>

#include <ostream>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

struct OutsideCase {
    const char* name;
    const char* event;  // the stand-in's "outside" action, 2 s after the VM started
    const char* elements;
    const char* guest;
    const char* finish;     // the finish file, or "" for a temporary exit
    const char* temporary;  // the start of the temporary exit file
    const char* logged;
    bool vm_kept;
};

void PrintTo(const OutsideCase& c, std::ostream* os) {
    *os << c.name;
}

const char kCompletion[] =
    "<enable_shared_directory/><completion_trigger_file>done</completion_trigger_file>";

class OutsideEvent : public Scenario, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideEvent, EndsTheJobAsThePackagersGuideSays) {
    const OutsideCase& c = GetParam();
    job(c.elements);
    guest(c.guest, {{"RUN_FOR", "5"}});
    faults(std::string("outside 2 ") + c.event + "\n");
    run();
    EXPECT_EQ(finish_file(), c.finish);
    EXPECT_EQ(temporary_exit_file().compare(0, strlen(c.temporary), c.temporary), 0)
        << temporary_exit_file();
    EXPECT_TRUE(task_log_has(c.logged)) << c.logged;
    if (c.vm_kept) {
        EXPECT_EQ(registered_vms(), std::vector<std::string>{vm_name()});
        EXPECT_EQ(vm_state(), "saved");
    } else {
        expect_no_vm_left();
    }
}

const OutsideCase kOutsideCases[] = {
    {"Saved", "savestate", kCompletion, "finish", "",
     "300 \"VM was saved from outside (host shutdown or VirtualBox window).",
     "NOTE: The VM was saved from outside the task; it resumes at the next start.", true},
    // A power-off from outside looks like a guest that shut itself down.
    {"PoweredOff", "poweroff", "", "idle", "0", "", "Virtual machine exited.", false},
    {"PoweredOffBeforeTheDuration", "poweroff", "<job_duration>60</job_duration>", "idle", "194",
     "", "VM Premature Shutdown Detected.", false},
    // The task resumes a VM paused behind its back, and the job goes on.
    {"Paused", "pause", kCompletion, "finish", "0", "", "new = 'paused'", false},
};

INSTANTIATE_TEST_SUITE_P(E2e, OutsideEvent, ::testing::ValuesIn(kOutsideCases),
                         [](const ::testing::TestParamInfo<OutsideCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
