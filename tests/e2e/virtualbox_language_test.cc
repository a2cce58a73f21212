// VirtualBox speaking the volunteer's language: its service in Russian
// makes VBoxManage print its labels, state names and messages in Russian;
// in Turkish only the service's messages change. A job with remote desktop,
// the guest additions, a multi-attach parent, bridged networking and
// checkpoints runs as it does in English.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"
#include "testing/test_util.h"

namespace e2e {
namespace {

struct Language {
    const char* name;
    const char* setting;   // as "setproperty language" stores it; "" for none
    const char* sign;      // a text of the traced output only that language prints
    bool type_unreadable;  // the disk's type is one of the translated words
};

void PrintTo(const Language& l, std::ostream* os) {
    *os << l.name;
}

class VirtualBoxLanguage : public Scenario, public ::testing::WithParamInterface<Language> {
  protected:
    size_t count(const std::string& text, const std::string& part) const {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
};

TEST_P(VirtualBoxLanguage, WholeJobRunsAsInEnglish) {
    const Language& l = GetParam();
    // The version that translates the extension-pack listing too.
    faults("version 7.1.4r165100\nextpack 7.1\n");
    if (l.setting[0]) hc_test::write_all(vbox_home() + "/standin-language", l.setting);
    job("<multiattach_vdi_file>base.vdi</multiattach_vdi_file>"
        "<enable_network/><network_bridged_mode/><enable_remotedesktop/>"
        "<enable_shared_directory/><completion_trigger_file>done</completion_trigger_file>"
        "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>");
    guest("finish", {{"RUN_FOR", "0"}, {"WAIT_FOR", "go"}});
    // The parent disk is the guest.
    hc_test::write_all(project() + "/base.vdi", read(slot_file("vm_image.vdi")));
    // The guest finishes once three checkpoints are done.
    EXPECT_EQ(
        run({"--checkpoint-period", "1"}, {},
            [&] {
                if (count(task_log(), "Checkpoint completed.") >= 3 && !exists(shared_file("go"))) {
                    hc_test::write_all(shared_file("go"), "");
                }
            }),
        0);
    EXPECT_EQ(finish_file().substr(0, 1), "0") << finish_file();
    if (l.sign[0]) {
        EXPECT_NE(read(slot_file("vbox_trace.txt")).find(l.sign), std::string::npos)
            << "the stand-in did not speak " << l.name;
    }

    const std::string vm = vm_name();
    const std::string attach = "storageattach " + vm + " --storagectl ";
    std::vector<std::string> done = calls(true);
    auto called = [&](const std::string& part) {
        return std::count_if(done.begin(), done.end(), [&](const std::string& c) {
            return c.find(part) != std::string::npos;
        });
    };
    // The processor count was found: the host was ready.
    EXPECT_FALSE(task_log_has("ERROR: VBoxManage list hostinfo failed"));
    // The pack was found, and remote desktop is on.
    EXPECT_EQ(called("modifyvm " + vm + " --vrde on"), 1);
    EXPECT_FALSE(task_log_has("remote desktop not enabled"));
    // The additions image is attached.
    EXPECT_EQ(called("--medium " E2E_STANDIN_DIR "/VBoxGuestAdditions.iso"), 1);
    // The bridged interface was found.
    EXPECT_EQ(called("modifyvm " + vm + " --bridgeadapter1 eth0"), 1);
    // The parent was registered once (it was new), then attached as
    // multi-attach.
    const std::string parent = project() + "/base.vdi";
    EXPECT_EQ(called("--type hdd --medium " + parent), 1);
    EXPECT_EQ(called("--mtype multiattach --medium " + parent), 1);
    // Each checkpoint kept one snapshot: the one before went, and the last
    // one went with the VM.
    long taken = called("snapshot " + vm + " take");
    EXPECT_GE(taken, 3);
    EXPECT_EQ(called("snapshot " + vm + " delete"), taken);
    std::string log = task_log();
    EXPECT_EQ(
        count(log.substr(0, log.find("VM Completion File Detected.")), "Deleting stale snapshot."),
        static_cast<size_t>(taken - 1));
    // Only what the guide lists as still read in words.
    EXPECT_EQ(task_log_has("parent disk's type cannot be read"), l.type_unreadable);
    expect_no_vm_left();
}

const Language kLanguages[] = {
    {"english", "", "", false},
    {"russian", "ru_RU", "Число процессоров:", true},
    // VBoxManage's own texts stay English; the service's messages do not.
    {"turkish", "tr", "adlı kayıtlı bir makine bulunamadı", false},
};

INSTANTIATE_TEST_SUITE_P(Languages, VirtualBoxLanguage, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
