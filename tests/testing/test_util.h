// Helpers shared by the tests: a scratch directory that cleans itself up, a
// fake clock that makes sleeps free, and environment changes undone at the
// end of a test.
#ifndef HC_TESTS_TESTING_TEST_UTIL_H
#define HC_TESTS_TESTING_TEST_UTIL_H

#include <memory>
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

// Saves an environment variable and, on destruction, puts it back as it was
// (set or not); set() and unset() change it meanwhile.
class ScopedEnv {
  public:
    explicit ScopedEnv(const std::string& name);
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& value);
    void unset();

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Runs in UTC while the object lives, so that local-time texts are fixed.
class ScopedUtc {
  public:
    ScopedUtc();
    ~ScopedUtc();

  private:
    std::unique_ptr<ScopedEnv> tz_;
};

// PATH with `dir` in front of what it is now.
std::string path_with_first(const std::string& dir);

// Time advances only through sleep(); every sleep is recorded.
class FakeClock : public hc::Clock {
  public:
    explicit FakeClock(double start = 1.7e9) : now_(start) {}
    double now() override { return now_; }
    double monotonic() override { return monotonic_; }
    void sleep(double s) override {
        sleeps.push_back(s);
        if (s > 0) advance(s);
    }
    double random() override { return random_value; }
    void advance(double s) {
        now_ += s;
        monotonic_ += s;
    }
    // The wall clock is set by `s` seconds (back when negative); the
    // monotonic clock does not move.
    void set_wall_clock_by(double s) { now_ += s; }

    std::vector<double> sleeps;
    double random_value = 0.5;

  private:
    double now_;
    double monotonic_ = 1000;
};

// Installs a clock for the lifetime of the object.
class ScopedClock {
  public:
    explicit ScopedClock(hc::Clock* c) { hc::set_clock(c); }
    ~ScopedClock() { hc::set_clock(nullptr); }
};

std::string read_all(const std::string& path);
void write_all(const std::string& path, const std::string& text);

// True when `text` begins with `prefix`.
inline bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace hc_test

#endif
