// Helpers shared by the tests: a scratch directory that cleans itself up and a
// fake clock that makes sleeps free.
#ifndef HC_TESTS_TESTING_TEST_UTIL_H
#define HC_TESTS_TESTING_TEST_UTIL_H

#include <string>
#include <vector>

#include "support/clock.h"

namespace hc_test {

// A fresh directory under TMPDIR, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs the test body with the working directory set to `dir`, then goes back.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& dir);
    ~ScopedChdir();

private:
    std::string old_;
};

// Time advances only through sleep(); every sleep is recorded.
class FakeClock : public hc::Clock {
public:
    explicit FakeClock(double start = 1.7e9) : now_(start) {}
    double now() override { return now_; }
    void sleep(double s) override {
        sleeps.push_back(s);
        if (s > 0) now_ += s;
    }
    double random() override { return random_value; }
    void advance(double s) { now_ += s; }

    std::vector<double> sleeps;
    double random_value = 0.5;

private:
    double now_;
};

// Installs a clock for the lifetime of the object.
class ScopedClock {
public:
    explicit ScopedClock(hc::Clock* c) { hc::set_clock(c); }
    ~ScopedClock() { hc::set_clock(nullptr); }
};

std::string read_all(const std::string& path);
void write_all(const std::string& path, const std::string& text);

}  // namespace hc_test

#endif
