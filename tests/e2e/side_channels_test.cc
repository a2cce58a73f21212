// What passes between the guest, the task and the client besides the VM's
// life: progress, trickles, intermediate uploads, periodic trickles, the
// files copied into the shared folder, the command line, the floppy
// mailbox's contents and the web and remote-desktop addresses.
#include <stdlib.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

using SideChannels = Scenario;

struct ProgressCase {
    const char* name;
    const char* written;  // what the guest writes; empty: no file
    double fraction_done;
};
void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgressFile : public Scenario, public ::testing::WithParamInterface<ProgressCase> {};

// Without a duration the progress comes from the guest's file, at most 1,
// and a little above nothing while there is no file.
TEST_P(ProgressFile, GivesTheFractionDone) {
    job("<enable_shared_directory/><fraction_done_filename>progress</fraction_done_filename>");
    guest("idle", {{"PROGRESS", GetParam().written}});
    EXPECT_EQ(run(once_running("quit", 3)), 2);
    std::vector<Event> s = statuses();
    ASSERT_GE(s.size(), 3u);
    EXPECT_DOUBLE_EQ(field(s.back().details, "fraction_done"), GetParam().fraction_done);
}

INSTANTIATE_TEST_SUITE_P(E2e, ProgressFile,
                         ::testing::Values(ProgressCase{"Missing", "", 0.001},
                                           ProgressCase{"Written", "0.125\n0.375", 0.375},
                                           ProgressCase{"AboveOne", "1.7", 1}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) {
                             return std::string(info.param.name);
                         });

struct LastWordsCase {
    const char* name;
    const char* exit;  // the guest's EXIT: empty for its completion file
    const char* ending;
};
void PrintTo(const LastWordsCase& c, std::ostream* os) {
    *os << c.name;
}

class LastWords : public Scenario, public ::testing::WithParamInterface<LastWordsCase> {};

// A trickle written a second before the guest's end reaches the client,
// though the loop looks at trickles only every tenth pass.
TEST_P(LastWords, TheTrickleBeforeTheEndReachesTheClient) {
    job("<enable_shared_directory/>"
        "<completion_trigger_file>done</completion_trigger_file>"
        "<temporary_exit_trigger_file>exit_later</temporary_exit_trigger_file>"
        "<trickle_trigger_file>trickle</trickle_trigger_file>");
    guest("last_words", {{"EXIT", GetParam().exit}});
    run();
    EXPECT_TRUE(find_event(GetParam().ending)) << GetParam().ending;
    EXPECT_TRUE(find_event("trickle-up", "<variety>trickle</variety><last>words</last>"));
    EXPECT_FALSE(exists(shared_file("trickle")));
}

INSTANTIATE_TEST_SUITE_P(E2e, LastWords,
                         ::testing::Values(LastWordsCase{"Completion", "", "finish-file"},
                                           LastWordsCase{"TemporaryExit", "1",
                                                         "temporary-exit-file"}),
                         [](const ::testing::TestParamInfo<LastWordsCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SideChannels, TricklesUploadsCopiedFilesAndTheCommandLineReachTheirPeers) {
    job("<enable_shared_directory/>"
        "<completion_trigger_file>done</completion_trigger_file>"
        "<trickle_trigger_file>trickle</trickle_trigger_file>"
        "<intermediate_upload_file>result.dat</intermediate_upload_file>"
        "<copy_to_shared>input.txt</copy_to_shared>"
        "<copy_to_shared>kept.txt</copy_to_shared>"
        "<copy_cmdline_to_shared/>");
    guest("side_channels");
    // input.txt reaches the slot as the client's link to the project's
    // file; kept.txt already has a copy in the shared folder, which stays.
    hc_test::write_all(project() + "/input.txt", "parameters 7");
    hc_test::write_all(slot_file("kept.txt"), "new copy");
    mkdir(slot_file("shared").c_str(), 0755);
    hc_test::write_all(shared_file("kept.txt"), "earlier copy");
    std::string uploads = slot() + "/../uploads";
    mkdir(uploads.c_str(), 0755);

    EXPECT_EQ(run({"--soft-link", "input.txt=../project/input.txt", "--soft-link",
                   "result.dat=shared/result.dat", "--upload-dir", uploads},
                  {"--nthreads", "2", "--memory_size_mb", "300"}),
              0);
    EXPECT_EQ(finish_file(), "0 \"input: parameters 7; kept: earlier copy\" notice");
    EXPECT_TRUE(task_log_has("Successfully copied 'input.txt' to the shared directory."));
    EXPECT_FALSE(task_log_has("'kept.txt' to the shared directory."));

    // The trickle, named after its file, and the file gone.
    EXPECT_TRUE(find_event("trickle-up", "<variety>trickle</variety><progress>half</progress>"));
    EXPECT_TRUE(task_log_has("Reporting a trickle. (trickle)"));
    EXPECT_FALSE(exists(shared_file("trickle")));
    // The upload, requested once and answered.
    EXPECT_EQ(events("upload").size(), 1u);
    EXPECT_TRUE(find_event("upload", "result.dat status=0"));
    EXPECT_EQ(read(uploads + "/result.dat"), "result of the first half\n");
    EXPECT_TRUE(task_log_has("Reporting an intermediate file. (result.dat)"));
    EXPECT_TRUE(task_log_has("Intermediate file uploaded. (result.dat)"));

    // The command line, for the guest; and what it asked of the VM.
    EXPECT_EQ(read(shared_file("cmdline")), "--nthreads 2 --memory_size_mb 300 ");
    std::vector<std::string> sizes = calls_starting("modifyvm " + vm_name() + " --cpus");
    EXPECT_EQ(sizes, std::vector<std::string>{"modifyvm " + vm_name() + " --cpus 2"});
    EXPECT_EQ(calls_starting("modifyvm " + vm_name() + " --memory 300").size(), 1u);
    expect_no_vm_left();
}

TEST_F(SideChannels, PeriodicTricklesCarryTheElapsedTime) {
    job("");
    guest("idle");
    EXPECT_EQ(run({"--on", "quit@event#2:trickle-up"}, {"--trickle", "3"}), 2);
    EXPECT_TRUE(task_log_has("Feature: Enabling trickle-ups (Interval: 3.000000)"));
    EXPECT_TRUE(task_log_has("Status Report: Trickle-Up Event."));
    std::vector<Event> trickles = events("trickle-up");
    ASSERT_GE(trickles.size(), 2u);
    EXPECT_EQ(trickles[0].details, "<variety>cpu_time</variety><cpu_time>3.000000</cpu_time>");
    EXPECT_EQ(trickles[1].details, "<variety>cpu_time</variety><cpu_time>6.000000</cpu_time>");
}

// A period below zero is no period: no trickle goes out, rather than one on
// every pass.
TEST_F(SideChannels, NegativeTricklePeriodSendsNone) {
    job("");
    guest("idle");
    EXPECT_EQ(run(once_running("quit", 4), {"--trickle", "-1"}), 2);
    EXPECT_TRUE(events("trickle-up").empty());
    EXPECT_FALSE(task_log_has("Status Report: Trickle-Up Event."));
}

// The addresses are reported web first, and a restarted task keeps its
// ports.
TEST_F(SideChannels, WebAndRemoteDesktopAddressesAreReportedInOrderAndKept) {
    job("<enable_network/><pf_guest_port>80</pf_guest_port><enable_remotedesktop/>");
    guest("idle");
    // Each start quits once it has reported both addresses.
    EXPECT_EQ(run({"--on", "quit@event#2:graphics", "--on", "quit@event#4:graphics",
                   "--max-runs", "2"}),
              2);
    std::vector<Event> graphics = events("graphics");
    ASSERT_EQ(graphics.size(), 4u);
    const std::string web = "<web_graphics_url>http://127.0.0.1:";
    const std::string desktop = "<remote_desktop_addr>127.0.0.1:";
    for (int run = 0; run < 2; run++) {
        EXPECT_EQ(graphics[2 * run].details.compare(0, web.size(), web), 0);
        EXPECT_EQ(graphics[2 * run + 1].details.compare(0, desktop.size(), desktop), 0);
    }
    EXPECT_EQ(graphics[0].details, graphics[2].details);
    EXPECT_EQ(graphics[1].details, graphics[3].details);

    int web_port = static_cast<int>(field(read(slot_file("vbox_checkpoint.xml")), "webapi_port"));
    int desktop_port =
        static_cast<int>(field(read(slot_file("vbox_checkpoint.xml")), "remote_desktop_port"));
    EXPECT_GT(web_port, 0);
    EXPECT_GT(desktop_port, 0);
    EXPECT_EQ(graphics[0].details, web + std::to_string(web_port) + "</web_graphics_url>");
    EXPECT_TRUE(task_log_has(
        "Detected: Web Application Enabled (http://127.0.0.1:" + std::to_string(web_port) + ")"));
    EXPECT_TRUE(task_log_has(
        "Detected: Remote Desktop Enabled (127.0.0.1:" + std::to_string(desktop_port) + ")"));
    EXPECT_EQ(field(read(slot_file("vbox_webapi.xml")), "host_port"), web_port);
    EXPECT_EQ(field(read(slot_file("vbox_remote_desktop.xml")), "host_port"), desktop_port);
}

TEST_F(SideChannels, WebAddressIsNotReportedBesideAGraphicsApplication) {
    job("<enable_network/><pf_guest_port>80</pf_guest_port>");
    guest("idle");
    hc_test::write_all(slot_file("graphics_app"), "");
    EXPECT_EQ(run(once_running("quit", 2)), 2);
    EXPECT_EQ(events("graphics").size(), 0u);
    EXPECT_FALSE(task_log_has("Detected: Web Application Enabled"));
}

// The number that follows `marker` in the first call holding it, or -1.
int number_after(const std::vector<std::string>& calls, const std::string& marker) {
    for (const std::string& call : calls) {
        size_t at = call.find(marker);
        if (at != std::string::npos) return atoi(call.c_str() + at + marker.size());
    }
    return -1;
}

// A task quit after its VM and the forwarding rules were made but before the
// VM came online (its first start takes 20 s) has reported no address. The
// restart finds the VM with its rules and reports both addresses with their
// ports.
TEST_F(SideChannels, AddressesSurviveAQuitBeforeTheVmComesOnline) {
    job("<enable_network/><pf_guest_port>80</pf_guest_port><enable_remotedesktop/>"
        "<enable_shared_directory/><completion_trigger_file>done</completion_trigger_file>");
    guest("finish", {{"RUN_FOR", "5"}});
    faults("fail 1 startvm -> hang 20\n");
    EXPECT_EQ(run({"--on", "quit@call-start:startvm", "--max-runs", "2"}), 0);
    EXPECT_EQ(finish_file(), "0");
    // Made once, with its rules, and started twice: the quit came after
    // the creation, and the first run ended before the VM was online.
    EXPECT_EQ(calls_starting("createvm").size(), 1u);
    EXPECT_EQ(calls_starting("startvm").size(), 2u);
    ASSERT_EQ(events("task-start").size(), 2u);
    double restart = events("task-start")[1].time;
    std::vector<Event> graphics = events("graphics");
    ASSERT_EQ(graphics.size(), 2u);
    EXPECT_GT(graphics[0].time, restart);

    std::vector<std::string> made = calls_starting("modifyvm " + vm_name());
    int web_port = number_after(made, "--natpf1 ,tcp,127.0.0.1,");
    int desktop_port = number_after(made, "--vrdeport ");
    EXPECT_GT(web_port, 0);
    EXPECT_GT(desktop_port, 0);
    EXPECT_EQ(graphics[0].details,
              "<web_graphics_url>http://127.0.0.1:" + std::to_string(web_port) +
                  "</web_graphics_url>");
    EXPECT_EQ(graphics[1].details, "<remote_desktop_addr>127.0.0.1:" +
                                       std::to_string(desktop_port) + "</remote_desktop_addr>");
}

class FloppyContents : public Scenario, public ::testing::WithParamInterface<bool> {};

// The guest reads the task's first message on the floppy mailbox: the
// volunteer's identity and credit in the data format, else the init data.
TEST_P(FloppyContents, CarryTheVolunteersIdentityOrTheInitData) {
    bool data_format = GetParam();
    job(std::string("<enable_shared_directory/><enable_floppyio/>"
                    "<completion_trigger_file>done</completion_trigger_file>") +
        (data_format ? "<enable_cern_dataformat/>" : ""));
    guest("floppy");
    EXPECT_EQ(run({"--slot-number", "3", "--user-name", "Ada Volunteer", "--authenticator",
                   "0123abcd", "--userid", "42", "--hostid", "7", "--user-total-credit", "1234.5",
                   "--host-total-credit", "99.25"}),
              0);
    EXPECT_EQ(finish_file(), "0");
    // The clean-up closes the image with the VM and deletes it: it holds the
    // volunteer's authenticator.
    EXPECT_FALSE(exists(slot_file("vm_floppy_3.img")));
    std::string expected = data_format ? "KAVRI_USERNAME=Ada Volunteer\n"
                                         "KAVRI_AUTHENTICATOR=0123abcd\n"
                                         "KAVRI_USERID=42\n"
                                         "KAVRI_HOSTID=7\n"
                                         "KAVRI_USER_TOTAL_CREDIT=1234.5\n"
                                         "KAVRI_HOST_TOTAL_CREDIT=99.25\n"
                                       : read(slot_file("init_data.xml"));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(read(shared_file("floppy.txt")), expected);
}

INSTANTIATE_TEST_SUITE_P(E2e, FloppyContents, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DataFormat" : "InitData");
                         });

}  // namespace
}  // namespace e2e
