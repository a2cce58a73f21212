// The volunteer's upload limit reaches the guest: the VM's adapter is in the
// VM's bandwidth group, whose limit follows the preferences, and the guest
// sends no faster than that limit.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

struct ThrottleCase {
    const char* name;
    const char* upload_limit;  // bytes per second, "" for none
    double send_rate;          // what the guest then sends, bytes per second
};
void PrintTo(const ThrottleCase& c, std::ostream* os) {
    *os << c.name;
}

// The rate at which the guest would send and receive without a limit.
const double kGuestRate = 100000;

class NetworkThrottle : public Scenario, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(NetworkThrottle, UploadLimitSlowsWhatTheGuestSends) {
    const ThrottleCase& c = GetParam();
    job(
        "<enable_network/><enable_shared_directory/>"
        "<completion_trigger_file>done</completion_trigger_file>");
    guest("finish", {{"RUN_FOR", "12"}});
    faults("net-rate 100000 100000\n");
    // The counters are read every third pass, and reported only while a
    // daily transfer limit is set.
    task_env("HC_TEST_NETWORK_PASSES", "3");
    std::vector<std::string> options = {"--daily-xfer-limit-mb", "100"};
    if (*c.upload_limit) options.insert(options.end(), {"--max-bytes-sec-up", c.upload_limit});
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(finish_file(), "0");

    std::string vm = vm_name();
    EXPECT_GE(call_index("modifyvm " + vm + " --nicbandwidthgroup1 " + vm + "_net"), 0);
    EXPECT_EQ(call_index("bandwidthctl " + vm + " set " + vm + "_net --limit 10K") >= 0,
              *c.upload_limit != '\0');

    // Each reading of the counters, once. The limit is set on the first
    // pass, before the first reading: from there on it holds.
    std::vector<std::pair<double, double>> readings;  // sent, received
    for (const Event& e : statuses()) {
        double sent = field(e.details, "bytes_sent", 0);
        double received = field(e.details, "bytes_received", 0);
        if (received > 0 && (readings.empty() || readings.back().second != received)) {
            readings.emplace_back(sent, received);
        }
    }
    ASSERT_GE(readings.size(), 2u) << task_log();
    double sent = readings.back().first - readings.front().first;
    double received = readings.back().second - readings.front().second;
    // Over the same stretch the guest received at its own rate: what it
    // sent shows the rate it was held to.
    double expected = c.send_rate / kGuestRate;
    EXPECT_NEAR(sent / received, expected, expected * 0.1)
        << "sent " << sent << ", received " << received;
}

INSTANTIATE_TEST_SUITE_P(E2e, NetworkThrottle,
                         ::testing::Values(ThrottleCase{"NoLimit", "", kGuestRate},
                                           ThrottleCase{"UploadLimit10K", "10240", 10240}),
                         [](const ::testing::TestParamInfo<ThrottleCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
