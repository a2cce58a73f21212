// VBoxManage failing for a moment, failing for good, printing nothing or
// hanging: each ends the way the task's rules say, and a hang within the
// command's time limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

// VBoxManage on Linux and macOS while VirtualBox's service is down.
const char kNoServiceText[] =
    "VBoxManage: error: Failed to create the VirtualBox object!\\n"
    "VBoxManage: error: Code NS_ERROR_ABORT (0x80004004) - Operation aborted (extended info not "
    "available)\\n"
    "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to "
    "start.\\n\n";

const char kRpcText[] =
    "VBoxManage: error: The RPC server is unavailable (RPC_S_SERVER_UNAVAILABLE)\\n\n";

struct VbmCase {
    const char* name;
    std::string faults;
    std::vector<std::string> options;
    // How the start with the fault ends: "finish N" or "temporary N".
    const char* ending;
    // Then started again without the fault until it finishes with 0.
    bool restart;
    // The ending cannot remove the VM: VirtualBox refuses.
    bool keeps_vm;
    // Text the task log or the command trace must hold.
    const char* evidence;
    // Calls matching `pattern` the scenario makes, when `count` >= 0.
    const char* pattern;
    int count;
};

void PrintTo(const VbmCase& c, std::ostream* os) {
    *os << c.name;
}

// No automatic checkpoint in the way of the fault, unless a case asks.
const std::vector<std::string> kNoCheckpoint = {"--checkpoint-period", "600"};
std::vector<std::string> with(std::vector<std::string> more) {
    more.insert(more.begin(), kNoCheckpoint.begin(), kNoCheckpoint.end());
    return more;
}
// A suspend once the VM has run a second, the resume three seconds after
// the task took it.
const std::vector<std::string> kSuspendResume = {"--on", "suspend@log+1:new = 'running'", "--on",
                                                 "resume@event+3:control-taken <suspend/>"};

std::vector<std::string> with_timeout(std::vector<std::string> options, const char* seconds) {
    options.insert(options.end(), {"--timeout", seconds});
    return options;
}

class VboxManageFault : public Campaign, public ::testing::WithParamInterface<VbmCase> {};

TEST_P(VboxManageFault, EndsAsItShould) {
    const VbmCase& c = GetParam();
    worker_job(6, 0);
    faults(c.faults);
    run_once(c.options);
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), c.ending);
    if (c.restart) {
        faults("");
        run_until_finished(2, kNoCheckpoint);
        EXPECT_EQ(final_status(), "0");
    }
    if (*c.evidence) {
        EXPECT_TRUE(task_log_has(c.evidence) ||
                    read(slot_file("vbox_trace.txt")).find(c.evidence) != std::string::npos)
            << "neither the task log nor the trace holds: " << c.evidence;
    }
    if (c.count >= 0) {
        EXPECT_EQ(count_calls(c.pattern), c.count) << c.pattern;
    }
    expect_no_crash();
    expect_nothing_left(c.keeps_vm);
}

const VbmCase kVbmCases[] = {
    // Transient: retried, and the job goes on.
    {"session_lock_then_success", "fail 2 modifyvm * --memory -> code 0x80bb0007\n", kNoCheckpoint,
     "finish 0", false, false, "", "modifyvm --memory", 3},
    {"session_lock_at_start_then_success", "fail 3 startvm -> code 0x80bb0007\n", kNoCheckpoint,
     "finish 0", false, false, "", "startvm", 4},
    {"com_server_then_success", "fail 2 list hostinfo -> code 0x80080005\n", kNoCheckpoint,
     "finish 0", false, false, "", "list hostinfo", 3},
    {"no_service_then_success", std::string("fail 2 list hostinfo -> text ") + kNoServiceText,
     kNoCheckpoint, "finish 0", false, false, "", "list hostinfo", 3},
    {"rpc_unavailable_then_success", std::string("fail 1 controlvm * pause -> text ") + kRpcText,
     with(kSuspendResume), "finish 0", false, false, "", "controlvm pause", 2},
    // For good.
    {"session_lock_for_good_at_start", "fail * startvm -> code 0x80bb0007\n", kNoCheckpoint,
     "temporary 86400", true, false, "", "startvm", 7},
    // The service stays away through every retry: the job was not at fault.
    {"no_service_for_good_at_start", std::string("fail * startvm -> text ") + kNoServiceText,
     kNoCheckpoint, "temporary 300", true, false,
     "NOTE: VirtualBox's service (VBoxSVC) went away; the job goes on", "startvm", 7},
    {"rpc_unavailable_at_start", std::string("fail * startvm -> text ") + kRpcText, kNoCheckpoint,
     "finish -148", false, false, "ERROR: VM failed to start", "", -1},
    {"start_fails_for_good", "fail * startvm -> code 0x80004005\n", kNoCheckpoint,
     "finish -2147467259", false, false, "ERROR: VM failed to start", "", -1},
    {"snapshot_fails_for_good",
     "fail * snapshot * take -> code 0x80004005\n",
     {},
     "temporary 300",
     true,
     false,
     "Checkpoint maintenance failed",
     "",
     -1},
    // Printing nothing.
    {"hostinfo_prints_nothing", "fail * list hostinfo -> silent\n", kNoCheckpoint, "finish 1",
     false, false, "ERROR: VBoxManage list hostinfo failed", "createvm", 0},
    {"pause_prints_nothing", "fail 1 controlvm * pause -> silent\n", with(kSuspendResume),
     "finish 0", false, false, "", "", -1},
    {"version_prints_nothing", "fail * --version -> ignore\n", kNoCheckpoint, "finish 0", false,
     false, "", "", -1},
    // Hanging: a slow command is waited for, a hung one is given up at its
    // time limit (45 seconds for these).
    {"startvm_slow", "fail 1 startvm -> hang 5\n", kNoCheckpoint, "finish 0", false, false, "", "",
     -1},
    {"snapshot_slow",
     "fail 1 snapshot * take -> hang 5\n",
     {},
     "finish 0",
     false,
     false,
     "Checkpoint completed.",
     "",
     -1},
    {"registration_check_hangs", "fail 1 showvminfo -> hang 100\n", with({"--timeout", "90"}),
     "temporary 86400", true, false, "Error: Timeout", "", -1},
    {"pause_hangs", "fail 1 controlvm * pause -> hang 100\n",
     with(with_timeout(kSuspendResume, "100")), "finish 0", false, false,
     "Exit Code: -182", "", -1},
};

INSTANTIATE_TEST_SUITE_P(Faults, VboxManageFault, ::testing::ValuesIn(kVbmCases),
                         [](const ::testing::TestParamInfo<VbmCase>& info) {
                             return std::string(info.param.name);
                         });

class VboxManage : public Campaign {};

// The client suspends the network and unplugging the cable fails through
// every retry of the call: the next pass unplugs it, and once it is out no
// pass asks again.
TEST_F(VboxManage, FailedUnplugIsRetriedOnTheNextPass) {
    worker_job(14, 0, "<enable_network/>");
    // The call and its five retries.
    faults("fail 6 controlvm * setlinkstate1 off -> code 0x80004005\n");
    run_once(with({"--suspend-network-at", "2"}));
    EXPECT_EQ(final_status(), "0");
    EXPECT_EQ(count_calls("controlvm setlinkstate1 off"), 7);
    expect_no_crash();
    expect_nothing_left();
}

}  // namespace
}  // namespace faults
