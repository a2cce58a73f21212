#include "log_line_times.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/test_util.h"

namespace client_sim {
namespace {

TEST(LogLineTimes, EachWholeLineOnceWhenFirstSeen) {
    hc_test::TempDir dir;
    std::string path = dir.file("stderr.txt");
    LogLineTimes times(path);
    times.poll(0.5);  // no log yet
    hc_test::write_all(path, "one\ntwo\nthr");
    times.poll(1);
    times.poll(1.5);  // nothing new
    std::ofstream(path, std::ios::app) << "ee\nfour\n";
    times.poll(2);
    EXPECT_EQ(times.times(), (std::vector<double>{1, 1, 2, 2}));
    // A log started again is counted on from its start.
    hc_test::write_all(path, "five\n");
    times.poll(3);
    EXPECT_EQ(times.times(), (std::vector<double>{1, 1, 2, 2, 3}));
}

}  // namespace
}  // namespace client_sim
