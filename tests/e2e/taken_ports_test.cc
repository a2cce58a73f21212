// The VM's host ports on a crowded host: other programs hold every port the
// task could choose at a restart, or a port the job itself fixed, or the
// job fixed a port this user may not bind. The task comes back later (a
// temporary exit naming the port), never finishes the job over it, and
// never tells the client an address the VM does not forward.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"
#include "support/network_util.h"
#include "testing/port_holder.h"
#include "testing/privileged_port.h"

namespace e2e {
namespace {

using TakenPorts = Scenario;
using Holder = hc_test::PortHolder;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The number inside <tag>...</tag> of `text`, 0 when none.
int tagged(const std::string& text, const std::string& tag) {
    return static_cast<int>(field(text, tag, 0));
}

// The first of `count` consecutive ports that are free now, below the
// system's own range of ports, where no test asks the system for one.
int free_ports_in_a_row(int count) {
    for (int first = 20000 + (getpid() % 4000) * 2; first < 32000; first += count) {
        bool free = true;
        for (int p = first; p < first + count && free; ++p) free = kavri_port_is_free(false, p);
        if (free) return first;
    }
    return 0;
}

// Holds `port` once the last VM process has let go of it.
std::unique_ptr<Holder> hold(int port) {
    for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<Holder> h(new Holder(port));
        if (h->holds()) return h;
        usleep(10000);
    }
    return nullptr;
}

TEST_F(TakenPorts, EveryPortTakenAtARestartIsATemporaryExitNamingThePortUntilOneIsFree) {
    // The task may choose only two ports: the web forward's and the remote
    // desktop's, both held by other programs once the task is down.
    int first = free_ports_in_a_row(2);
    ASSERT_GT(first, 0);
    task_env("HC_TEST_PORT_RANGE", std::to_string(first) + "-" + std::to_string(first + 1));
    job("<enable_network/><pf_guest_port>80</pf_guest_port><enable_remotedesktop/>"
        "<enable_shared_directory/><completion_trigger_file>done</completion_trigger_file>"
        "<temporary_exit_trigger_file>exit_later</temporary_exit_trigger_file>");
    guest("shared_host");
    mkdir(slot_file("shared").c_str(), 0755);
    hc_test::write_all(shared_file("exit_once"), "");
    hc_test::write_all(shared_file("run_for"), "1");

    run();
    ASSERT_TRUE(task_log_has("VM Temporary Exit Message: restart me."));
    std::string checkpoint = read(slot_file("vbox_checkpoint.xml"));
    int web = tagged(checkpoint, "webapi_port");
    int desktop = tagged(checkpoint, "remote_desktop_port");
    ASSERT_TRUE(web == first || web == first + 1) << checkpoint;
    ASSERT_TRUE(desktop == first || desktop == first + 1) << checkpoint;
    std::unique_ptr<Holder> web_taker = hold(web), desktop_taker = hold(desktop);
    ASSERT_TRUE(web_taker && desktop_taker);

    // The other programs let go once the task has gone for later (the
    // event log still holds the first run's events until the simulator
    // starts again).
    EXPECT_EQ(run({"--max-runs", "3"}, {},
                  [&] {
                      if (web_taker && find_event("temporary-exit-file", "no other port")) {
                          web_taker.reset();
                          desktop_taker.reset();
                      }
                  }),
              0);
    EXPECT_EQ(finish_file().substr(0, 1), "0") << finish_file();
    std::vector<Event> exits = events("temporary-exit-file");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].details, "300 \"Host port " + std::to_string(web) +
                                    " (guest port 80) is taken by another program, and no "
                                    "other port is free.\"");
    EXPECT_FALSE(task_log_has("bind() failed"));

    // The client heard of the addresses only from the run that held them.
    int run_number = 0;
    std::vector<std::string> told;
    for (const Event& e : events()) {
        if (e.kind == "task-start") run_number = atoi(e.details.c_str() + 4);
        if (e.kind == "graphics") {
            EXPECT_EQ(run_number, 2) << e.details;
            told.push_back(e.details);
        }
    }
    EXPECT_EQ(told, (std::vector<std::string>{
                        "<web_graphics_url>http://127.0.0.1:" + std::to_string(web) +
                            "</web_graphics_url>",
                        "<remote_desktop_addr>127.0.0.1:" + std::to_string(desktop) +
                            "</remote_desktop_addr>"}));
}

struct FixedPortCase {
    const char* name;
    bool privileged;  // a port this user may not bind, else one another program holds
    const char* cause;
};
void PrintTo(const FixedPortCase& c, std::ostream* os) {
    *os << c.name;
}

class FixedPort : public Scenario, public ::testing::WithParamInterface<FixedPortCase> {};

// The versions that refuse a power-up over a forward they cannot set up,
// and a port the task may not move: the job waits for the port.
TEST_P(FixedPort, ThatCannotBeBoundIsATemporaryExitNamingThePortAndItsCause) {
    const FixedPortCase& c = GetParam();
    std::unique_ptr<Holder> taker;
    int port = 0;
    if (c.privileged) {
        std::string why_not;
        if (!hc_test::lose_privileged_ports(why_not)) GTEST_SKIP() << why_not;
        port = hc_test::kPrivilegedPort;
    } else {
        taker.reset(new Holder());
        ASSERT_TRUE(taker->holds());
        port = taker->port();
    }
    faults("version 7.1.4r165100\n");
    job("<enable_network/><port_forward><host_port>" + std::to_string(port) +
        "</host_port><guest_port>22</guest_port></port_forward>");
    plain_disk();

    run();
    std::string p = std::to_string(port);
    EXPECT_EQ(temporary_exit_file(), "300 \"Host port " + p + " " + c.cause + ".\"");
    EXPECT_EQ(finish_file(), "");
    EXPECT_TRUE(task_log_has("Host port " + p + " (guest port 22) set by the job " + c.cause + "."));
    EXPECT_TRUE(has(read(slot_file(vm_name() + "/Logs/VBox.log")), "(VERR_NAT_REDIR_SETUP)"));
}

INSTANTIATE_TEST_SUITE_P(
    E2e, FixedPort,
    ::testing::Values(FixedPortCase{"InUse", false, "is taken by another program"},
                      FixedPortCase{"NotAllowed", true,
                                    "is not allowed to this user (Permission denied)"}),
    [](const ::testing::TestParamInfo<FixedPortCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace e2e
