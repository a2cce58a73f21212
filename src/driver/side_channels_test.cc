/*
 * Tests the traffic between guest, task and client with real files in a temporary folder that is
 * made the current directory. A fake VM records the calls it gets, a fake clock stands in for
 * sleeping, and captured log messages are compared word for word. The tests play the guest by
 * writing under "shared", and the client by deleting the trickle message or writing upload status
 * files. Some of them change process-wide runtime flags, which they set back at the end.
 */
#include "driver/side_channels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/fake_vm_test.h"
#include "runtime/runtime_state.h"
#include "runtime/upload.h"
#include "support/filesys.h"
#include "testing/hostile_files.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc_test::FakeVm;

// The order of the members matters: each folder and clock is built before the object that uses it,
// and destruction in reverse leaves the directory before it is removed.
class SideChannelsTest : public ::testing::Test {
  protected:
    SideChannelsTest() { mkdir(dir_.file("shared").c_str(), 0755); }
    // Upload statuses outlive the fixture. Without this, an answer for "part1" from one test could
    // reach the next test that uses the same name.
    ~SideChannelsTest() override { clear_upload_file_status(); }

    bool logged(const std::string& message) {
        auto m = log_.messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }
    bool exists(const std::string& name) { return kavri_file_exists(dir_.file(name).c_str()); }

    hc_test::TempDir dir_;
    hc_test::TempDir log_dir_;
    // The code under test opens names such as "trickle_up.xml" relative to the current directory.
    hc_test::ScopedChdir cd_{dir_.path()};
    hc_test::FakeClock clock_;
    hc_test::ScopedClock scoped_clock_{&clock_};
    hc_test::TaskLogCapture log_{log_dir_.file("stderr.txt")};
    FakeVm vm_;
    APP_INIT_DATA aid_;
};

// The CPU limit is raised to at least 1 and loses its fraction, so 50.7 becomes 50. With both
// directions limited the smaller one counts: 10240 down and 3072 up give 3072 / 1024 = 3.
TEST_F(SideChannelsTest, Throttles) {
    const struct {
        double cpu, down, up;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 0, 0, {"set_cpu_usage 100"}},
        {0.5, 0, 0, {"set_cpu_usage 1"}},
        {50.7, 0, 0, {"set_cpu_usage 50"}},
        {80, 2048, 0, {"set_cpu_usage 80", "set_network_usage 2"}},
        {80, 0, 4096, {"set_cpu_usage 80", "set_network_usage 4"}},
        {80, 10240, 3072, {"set_cpu_usage 80", "set_network_usage 3"}},
        {80, 1000, 0, {"set_cpu_usage 80", "set_network_usage 0"}},
    };
    for (const auto& c : cases) {
        // The rows share one VM. The whole list is compared, so the rows without a network limit
        // also prove that no network call was made.
        vm_.calls.clear();
        aid_.global_prefs.cpu_usage_limit = c.cpu;
        aid_.global_prefs.max_bytes_sec_down = c.down;
        aid_.global_prefs.max_bytes_sec_up = c.up;
        set_throttles(aid_, vm_);
        EXPECT_EQ(vm_.calls, c.calls) << c.cpu << " " << c.down << " " << c.up;
    }
}

TEST_F(SideChannelsTest, FloppyContents) {
    // With the mailbox off nothing may be written, not even an empty text.
    set_floppy_image(aid_, vm_);
    EXPECT_FALSE(vm_.floppy_written);

    vm_.enable_floppyio = true;
    // There is no init_data.xml yet: the floppy is still written, with empty contents, and the log
    // says why.
    set_floppy_image(aid_, vm_);
    EXPECT_TRUE(vm_.floppy_written);
    EXPECT_EQ(vm_.floppy_text, "");
    EXPECT_TRUE(logged("WARNING: Cannot write init_data.xml to floppy abstration device"));

    hc_test::write_all(dir_.file("init_data.xml"), "<app_init_data>\n</app_init_data>\n");
    set_floppy_image(aid_, vm_);
    EXPECT_EQ(vm_.floppy_text, "<app_init_data>\n</app_init_data>\n");

    // The option wins over the file, which is still in the folder from the step before.
    vm_.enable_cern_dataformat = true;
    snprintf(aid_.user_name, sizeof aid_.user_name, "ada");
    snprintf(aid_.authenticator, sizeof aid_.authenticator, "k3y");
    aid_.userid = 12;
    aid_.hostid = 34;
    // Seventeen significant digits bring back the same double, which is why 0.1 is expected as
    // 0.10000000000000001, while 2500 needs no decimals.
    aid_.user_total_credit = 0.1;
    aid_.host_total_credit = 2500;
    set_floppy_image(aid_, vm_);
    EXPECT_EQ(vm_.floppy_text,
              "KAVRI_USERNAME=ada\nKAVRI_AUTHENTICATOR=k3y\nKAVRI_USERID=12\nKAVRI_HOSTID=34\n"
              "KAVRI_USER_TOTAL_CREDIT=0.10000000000000001\nKAVRI_HOST_TOTAL_CREDIT=2500\n");
}

TEST_F(SideChannelsTest, WebAndRemoteDesktopAddresses) {
    // Both host ports are still 0, which means there is nothing to report.
    report_web_graphics_url(vm_);
    report_remote_desktop_info(vm_);
    EXPECT_EQ(log_.messages().size(), 0u);

    vm_.pf_host_port = 8080;
    vm_.rd_host_port = 5901;
    report_web_graphics_url(vm_);
    report_remote_desktop_info(vm_);
    EXPECT_EQ(log_.messages(),
              (std::vector<std::string>{"Detected: Web Application Enabled (http://127.0.0.1:8080)",
                                        "Detected: Remote Desktop Enabled (127.0.0.1:5901)"}));

    // The VM runs without the forward or the server: no address for them.
    for (bool web_lost : {true, false}) {
        // One of the two is lost at a time, so a report that looked at the other one's flag would
        // fail here.
        log_.clear();
        vm_.run_state.web_forward_lost = web_lost;
        vm_.run_state.remote_desktop_lost = !web_lost;
        report_web_graphics_url(vm_);
        report_remote_desktop_info(vm_);
        EXPECT_EQ(log_.messages(),
                  (std::vector<std::string>{web_lost ? "Detected: Remote Desktop Enabled (127.0.0.1:5901)"
                                                     : "Detected: Web Application Enabled "
                                                       "(http://127.0.0.1:8080)"}));
    }
    vm_.run_state.web_forward_lost = vm_.run_state.remote_desktop_lost = false;

    log_.clear();
    // The mere presence of this file holds the web address back; its contents are empty.
    hc_test::write_all(dir_.file("graphics_app"), "");
    report_web_graphics_url(vm_);
    EXPECT_EQ(log_.messages().size(), 0u);
}

TEST_F(SideChannelsTest, TrickleTriggers) {
    // A name without a file is skipped and does not stop the names after it.
    vm_.trickle_trigger_files = {"absent", "result"};
    hc_test::write_all(dir_.file("shared/result"), "<answer>42</answer>\n");
    check_trickle_triggers(vm_);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Reporting a trickle. (result)"}));
    EXPECT_EQ(hc_test::read_all(dir_.file("trickle_up.xml")),
              "<variety>result</variety>\n<answer>42</answer>\n");
    EXPECT_FALSE(exists("shared/result"));
}

// A trickle body of more than 64 KiB is not sent, nor read beyond the cap;
// its file is named with its size and deleted.
TEST_F(SideChannelsTest, TrickleBodiesOverTheCapAreRefused) {
    // The edge is tested from both sides: 65536 bytes go out and 65537 do not. The 4 GiB row also
    // needs a size of more than 32 bits, as its message must name all 4294967296 bytes.
    const struct {
        off_t size;
        bool sparse;
        bool sent;
    } cases[] = {{65536, false, true}, {65537, false, false}, {off_t{4} << 30, true, false}};
    vm_.trickle_trigger_files = {"result"};
    for (const auto& c : cases) {
        log_.clear();
        // A message left from the row before would count as not yet taken, and the next trigger
        // would wait instead of being handled.
        kavri_delete_file("trickle_up.xml");
        const std::string path = dir_.file("shared/result");
        if (c.sparse) {
            hc_test::write_all(path, "");
            // Extends the empty file without writing data, so a huge size takes hardly any disk
            // space.
            ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        } else {
            hc_test::write_all(path, std::string(static_cast<size_t>(c.size), 'b'));
        }
        check_trickle_triggers(vm_);
        EXPECT_FALSE(exists("shared/result")) << c.size;
        EXPECT_EQ(exists("trickle_up.xml"), c.sent) << c.size;
        if (c.sent) {
            // The 26 bytes of the variety line plus the body make 65562, so nothing was cut off at
            // the limit.
            EXPECT_EQ(hc_test::read_all(dir_.file("trickle_up.xml")).size(),
                      std::string("<variety>result</variety>\n").size() + c.size);
        } else {
            EXPECT_TRUE(logged("ERROR: trickle trigger file result holds " +
                               std::to_string(c.size) +
                               " bytes, more than a trickle may carry (65536): not sent"))
                << c.size;
        }
    }
}

TEST_F(SideChannelsTest, TriggerFileDeletedWhenTheTrickleFails) {
    vm_.trickle_trigger_files = {"unsent", "unreadable"};
    // The message file cannot be created where a directory stands; without
    // a client, nothing waits for it to be taken.
    hc::runtime::standalone = true;
    mkdir(dir_.file("trickle_up.xml").c_str(), 0755);
    hc_test::write_all(dir_.file("shared/unsent"), "body");
    // Permission bits do not stop root from reading, so this half of the test runs for other users
    // only.
    bool can_deny_reading = geteuid() != 0;
    if (can_deny_reading) {
        hc_test::write_all(dir_.file("shared/unreadable"), "body");
        chmod(dir_.file("shared/unreadable").c_str(), 0);
    }
    check_trickle_triggers(vm_);
    EXPECT_TRUE(logged("kavri_send_trickle_up() failed: fopen() failed (-108)"));
    EXPECT_FALSE(exists("shared/unsent"));
    if (can_deny_reading) {
        EXPECT_TRUE(logged("ERROR: can't read trickle trigger file unreadable"));
        // Deleting works although reading does not, because it depends on the permissions of the
        // folder and not on those of the file.
        EXPECT_FALSE(exists("shared/unreadable"));
    }
    // The flag belongs to the process and not to the fixture, so later tests would see it if it
    // stayed set.
    hc::runtime::standalone = false;
}

TEST_F(SideChannelsTest, TricklesWaitUntilTheClientTookTheLastOne) {
    vm_.trickle_trigger_files = {"first", "second"};
    hc_test::write_all(dir_.file("shared/first"), "1");
    hc_test::write_all(dir_.file("shared/second"), "2");
    // Sending "first" creates the message file, and that alone makes "second" wait within the same
    // pass.
    check_trickle_triggers(vm_);
    EXPECT_EQ(hc_test::read_all(dir_.file("trickle_up.xml")), "<variety>first</variety>\n1");
    EXPECT_TRUE(exists("shared/second"));

    // The client takes it.
    kavri_delete_file("trickle_up.xml");
    check_trickle_triggers(vm_);
    EXPECT_EQ(hc_test::read_all(dir_.file("trickle_up.xml")), "<variety>second</variety>\n2");
    EXPECT_FALSE(exists("shared/second"));
}

// A clock whose sleeps let a client act: from `after` seconds on, each sleep
// takes a waiting trickle-up message, as the timer thread's notice and the
// client's reading of it would.
class ClientClock : public hc_test::FakeClock {
  public:
    // The delay counts from the making of the clock, not from its zero.
    explicit ClientClock(double after) : until_(now() + after) {}
    void sleep(double s) override {
        // Time moves first, so the sleep that reaches the given moment already takes the message.
        FakeClock::sleep(s);
        std::string text;
        if (now() < until_ || read_file_string("trickle_up.xml", text) != 0) return;
        taken.push_back(text);
        kavri_delete_file("trickle_up.xml");
        // The hand-over ends by waiting for a pending notice; if the flag stayed set, that wait
        // would last until the deadline.
        hc::runtime::have_new_trickle_up = false;
    }
    double slept() const {
        double total = 0;
        for (double s : sleeps) total += s;
        return total;
    }
    std::vector<std::string> taken;

  private:
    double until_;
};

// An ending hands over the guest's last trickle once the client took the
// one before, and waits no more than it may.
TEST_F(SideChannelsTest, LastWordsWaitForTheClientAFewSecondsAtMost) {
    // In the first row "before" is taken after about 2 s, "last" is then sent, and the next sleep
    // takes it too. In the second nothing is ever taken, so the 5 s run out and the trigger file
    // stays. In the third there is no client to wait for, and the old message is overwritten at
    // once.
    const struct {
        const char* name;
        double client_after;  // seconds until the client takes messages
        bool standalone;
        bool sent;
    } cases[] = {
        {"client takes the one before after 2 s", 2, false, true},
        {"client takes nothing", 1e9, false, false},
        {"no client", 1e9, true, true},
    };
    vm_.trickle_trigger_files = {"last"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        hc::runtime::standalone = c.standalone;
        // Makes each row start with a notice still to be given, on top of the message still to be
        // taken.
        hc::runtime::have_new_trickle_up = true;
        hc_test::write_all(dir_.file("trickle_up.xml"), "before");
        hc_test::write_all(dir_.file("shared/last"), "1");
        ClientClock clock(c.client_after);
        hc_test::ScopedClock use(&clock);
        hand_over_last_words(vm_, 5);
        // The time is checked before each sleep of 0.1 s, so a wait can run slightly past 5 s; the
        // margin allows for that.
        EXPECT_LE(clock.slept(), 5.2);
        EXPECT_EQ(exists("shared/last"), !c.sent);
        if (c.standalone) {
            EXPECT_TRUE(clock.sleeps.empty());
            EXPECT_EQ(hc_test::read_all(dir_.file("trickle_up.xml")), "<variety>last</variety>\n1");
        } else if (c.sent) {
            EXPECT_EQ(clock.taken,
                      (std::vector<std::string>{"before", "<variety>last</variety>\n1"}));
            // The lower limit proves that the task waited for the client and did not overwrite
            // "before".
            EXPECT_GE(clock.slept(), 2);
        } else {
            EXPECT_GE(clock.slept(), 5);
            EXPECT_TRUE(
                logged("WARNING: The client has not taken the last trickle; last is not sent."));
        }
    }
    hc::runtime::standalone = false;
    hc::runtime::have_new_trickle_up = false;
    kavri_delete_file("trickle_up.xml");
}

TEST_F(SideChannelsTest, IntermediateUploads) {
    vm_.intermediate_uploads.resize(3);
    vm_.intermediate_uploads[0].filename = "part1";
    vm_.intermediate_uploads[1].filename = "absent";
    vm_.intermediate_uploads[2].filename = "sub/part2";
    hc_test::write_all(dir_.file("shared/part1"), "data");
    mkdir(dir_.file("shared/sub").c_str(), 0755);
    hc_test::write_all(dir_.file("shared/sub/part2"), "data");

    check_intermediate_uploads(vm_);
    EXPECT_TRUE(vm_.intermediate_uploads[0].requested);
    EXPECT_FALSE(vm_.intermediate_uploads[0].done);
    EXPECT_TRUE(exists("kavri_ufr_part1"));
    // A file that is not there yet is left unmarked, so it can still be requested when the guest
    // writes it later.
    EXPECT_FALSE(vm_.intermediate_uploads[1].requested);
    // The request for a file in a subfolder cannot be made: given up.
    EXPECT_TRUE(vm_.intermediate_uploads[2].done);
    EXPECT_TRUE(logged("Reporting an intermediate file. (part1)"));
    EXPECT_TRUE(logged("kavri_upload_file() failed: fopen() failed"));

    // No answer yet: nothing changes, and nothing is asked twice.
    log_.clear();
    check_intermediate_uploads(vm_);
    EXPECT_FALSE(vm_.intermediate_uploads[0].done);
    EXPECT_EQ(log_.messages().size(), 0u);

    // Plays the client's answer, where 0 means uploaded. It has to be read in by
    // handle_upload_file_status() before the check can see it.
    hc_test::write_all(dir_.file("kavri_ufs_part1"), "<status>0</status>\n");
    handle_upload_file_status();
    check_intermediate_uploads(vm_);
    EXPECT_TRUE(vm_.intermediate_uploads[0].done);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Intermediate file uploaded. (part1)"}));
}

// The client's failure is said with its status, once, and not asked again.
TEST_F(SideChannelsTest, FailedIntermediateUploadIsSaid) {
    vm_.intermediate_uploads.resize(1);
    vm_.intermediate_uploads[0].filename = "part1";
    hc_test::write_all(dir_.file("shared/part1"), "data");
    check_intermediate_uploads(vm_);
    ASSERT_TRUE(exists("kavri_ufr_part1"));
    // With the first request out of the way, a request file found later could only come from a
    // second request.
    remove(dir_.file("kavri_ufr_part1").c_str());
    hc_test::write_all(dir_.file("kavri_ufs_part1"), "<status>-163</status>\n");
    handle_upload_file_status();
    log_.clear();
    check_intermediate_uploads(vm_);
    // The second pass must add nothing to the log.
    check_intermediate_uploads(vm_);
    // Done means settled, not uploaded: a failure sets it as well, and that is what stops further
    // requests.
    EXPECT_TRUE(vm_.intermediate_uploads[0].done);
    EXPECT_FALSE(exists("kavri_ufr_part1"));
    EXPECT_EQ(log_.messages(),
              (std::vector<std::string>{"ERROR: Intermediate file upload failed. (part1) The "
                                        "client's status: -163 (file missing)"}));
}

// A trigger or upload that is not a regular file is not there: nothing is
// read through it, sent, asked for or deleted.
TEST_F(SideChannelsTest, WhatIsNotARegularFileIsNeitherSentNorUploaded) {
    // Lies outside the working folder, so reaching it takes a path that leads out of "shared".
    hc_test::TempDir outside;
    const std::string secret = outside.file("secret");
    hc_test::write_all(secret, "secret");
    vm_.trickle_trigger_files = {"trigger"};
    vm_.intermediate_uploads.resize(1);
    vm_.intermediate_uploads[0].filename = "upload";
    for (const char* kind : hc_test::kHostileKinds) {
        // A kind that cannot be made here is passed over.
        if (hc_test::make_hostile(kind, dir_.file("shared/trigger"), secret) &&
            hc_test::make_hostile(kind, dir_.file("shared/upload"), secret)) {
            auto check = [&] {
                check_trickle_triggers(vm_);
                check_intermediate_uploads(vm_);
            };
            // Opening some special files can block for ever, such as a FIFO without a writer, so
            // the check first runs under a time limit and is called directly only once it is known
            // to return.
            if (!hc_test::returns_in_time(check)) {
                ADD_FAILURE() << kind << ": a reader blocked";
            } else {
                check();
            }
            EXPECT_FALSE(exists("trickle_up.xml")) << kind;
            EXPECT_FALSE(exists("kavri_ufr_upload")) << kind;
            EXPECT_FALSE(vm_.intermediate_uploads[0].requested) << kind;
            EXPECT_EQ(hc_test::read_all(secret), "secret") << kind;
            // The log is not cleared between kinds, so a message from one kind makes the later
            // ones fail too; the first failure is the one to look at.
            EXPECT_EQ(log_.messages().size(), 0u) << kind;
        }
        // Runs even if only one of the two could be made, so that the names are free for the next
        // kind.
        hc_test::remove_hostile(dir_.file("shared/trigger"));
        hc_test::remove_hostile(dir_.file("shared/upload"));
    }
}

// The time of the last message lives in a variable that no test resets, so these numbers rely on
// it being 0 at the start. The period counts from the last sending and not from a fixed grid:
// after 230 the next one is due at 330, so 300 sends nothing.
TEST_F(SideChannelsTest, PeriodicTrickle) {
    double period = 100;
    const struct {
        double elapsed;
        bool sent;
    } steps[] = {{50, false}, {100, true}, {150, false}, {199, false}, {230, true}, {300, false}};
    for (const auto& s : steps) {
        // Plays a client that takes each message at once, so a file found after the call was
        // written by that call.
        kavri_delete_file("trickle_up.xml");
        double elapsed = s.elapsed;
        check_trickle_period(elapsed, period);
        EXPECT_EQ(exists("trickle_up.xml"), s.sent) << s.elapsed;
    }
    // Due while the client has not taken the last message: sent once it has.
    hc_test::write_all(dir_.file("trickle_up.xml"), "untaken");
    double elapsed = 330;
    // Due, as 330 - 230 = 100, but blocked by the untaken message. The time of the last sending
    // does not move, so the call at 331 sends at once instead of a full period later.
    check_trickle_period(elapsed, period);
    EXPECT_EQ(hc_test::read_all(dir_.file("trickle_up.xml")), "untaken");
    kavri_delete_file("trickle_up.xml");
    elapsed = 331;
    check_trickle_period(elapsed, period);
    EXPECT_EQ(hc_test::read_all(dir_.file("trickle_up.xml")),
              "<variety>cpu_time</variety>\n<cpu_time>331.000000</cpu_time>");
    EXPECT_TRUE(logged("Status Report: Trickle-Up Event."));
}

}  // namespace
