// A test environment for code that runs VBoxManage: the VirtualBox stand-in
// first on PATH, a fresh VirtualBox user home, a fresh slot directory as the
// working directory, and readers for the stand-in's call log and faults file.
//
//   class CreateTest : public hc_test::StandinTest {};
//   TEST_F(CreateTest, Plain) {
//       use_fake_clock();                      // retries and waits cost nothing
//       write_faults("...");                   // see tools/vboxmanage/README.md
//       ... run the operation ...
//       EXPECT_EQ(call_lines(), (std::vector<std::string>{"-q createvm ..."}));
//   }
#ifndef HC_TESTS_TESTING_STANDIN_FIXTURE_H
#define HC_TESTS_TESTING_STANDIN_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace hc_test {

// Where the build puts the stand-in's VBoxManage (HC_BINARY_DIR is defined
// for every test binary).
#ifdef HC_BINARY_DIR
inline std::string standin_bin_dir() {
    return HC_BINARY_DIR "/standin-bin";
}
#endif

// One invocation of the stand-in, from its call log.
struct StandinCall {
    std::vector<std::string> args;  // without the program name
    int status = 0;                 // the exit status it reported
    double time = 0;                // when it ran (seconds since the epoch)
};

// Parses the text of a call log; lines it cannot read are skipped.
std::vector<StandinCall> parse_call_log(const std::string& text);

// Joins arguments with single blanks (a readable form for assertions).
std::string join_args(const std::vector<std::string>& args);

// Sets the environment up on construction and puts everything back on
// destruction: PATH, VBOX_USER_HOME, the working directory and the clock.
class StandinEnv {
  public:
    explicit StandinEnv(const std::string& bin_dir);
    ~StandinEnv();
    StandinEnv(const StandinEnv&) = delete;
    StandinEnv& operator=(const StandinEnv&) = delete;

    // The slot directory: the working directory while the object lives.
    const std::string& slot_dir() const { return slot_.path(); }
    std::string slot_file(const std::string& name) const { return slot_.file(name); }
    // The VirtualBox user home (VBOX_USER_HOME).
    const std::string& vbox_home() const { return home_.path(); }
    // The folder that holds the stand-in's VBoxManage.
    const std::string& bin_dir() const { return bin_dir_; }
    // The stand-in's VBoxManage itself.
    std::string program() const { return bin_dir_ + "/VBoxManage"; }
    bool program_exists() const;

    // Every recorded call so far, oldest first.
    std::vector<StandinCall> calls() const;
    // The same, each as its arguments joined by single blanks.
    std::vector<std::string> call_lines() const;
    // Forgets the calls so far (the state of VirtualBox is kept).
    void clear_calls();

    // The command texts the program recorded in the slot's vbox_trace.txt,
    // oldest first, without the leading "VBoxManage -q ": exactly the text
    // the program built, blanks included.
    std::vector<std::string> traced_commands() const;

    // Replaces the faults file with `text`; an empty text removes it.
    void write_faults(const std::string& text);

    // Installs a fake clock until destruction (or until restore_clock()).
    FakeClock& use_fake_clock(double start = 1.7e9);
    void restore_clock();

    std::string call_log_path() const;
    std::string faults_path() const;

  private:
    TempDir home_;
    TempDir slot_;
    std::string bin_dir_;
    std::vector<std::unique_ptr<ScopedEnv>> saved_;
    std::unique_ptr<ScopedChdir> chdir_;
    std::unique_ptr<FakeClock> clock_;
};

// A gtest fixture around StandinEnv. It fails the test at set-up when the
// stand-in has not been built.
class StandinTest : public ::testing::Test {
  protected:
#ifdef HC_BINARY_DIR
    void SetUp() override {
        set_up(standin_bin_dir());
    }
#endif
    void TearDown() override;
    void set_up(const std::string& bin_dir);

  public:
    // Public, so that helpers and table-driven cases can reach them.
    StandinEnv& env() {
        return *env_;
    }
    const std::string& slot_dir() const {
        return env_->slot_dir();
    }
    std::string slot_file(const std::string& name) const {
        return env_->slot_file(name);
    }
    const std::string& vbox_home() const {
        return env_->vbox_home();
    }
    std::vector<StandinCall> calls() const {
        return env_->calls();
    }
    std::vector<std::string> call_lines() const {
        return env_->call_lines();
    }
    void clear_calls() {
        env_->clear_calls();
    }
    std::vector<std::string> traced_commands() const {
        return env_->traced_commands();
    }
    void write_faults(const std::string& text) {
        env_->write_faults(text);
    }
    FakeClock& use_fake_clock(double start = 1.7e9) {
        return env_->use_fake_clock(start);
    }

  private:
    std::unique_ptr<StandinEnv> env_;
};

// A scripted VBoxManage for tests that need exact outputs, put first on PATH
// while the object lives. For a call "VBoxManage -q A B ..." it prints the
// text given for "A B", else the one for "A", else nothing, and records the
// call's arguments.
//
//   ScriptedVbm vbm;
//   vbm.respond("--version", "6.1.32r149290\n");
//   vbm.respond("list hostinfo", "Processor count: 8\n");
class ScriptedVbm {
  public:
    ScriptedVbm();
    ~ScriptedVbm();
    ScriptedVbm(const ScriptedVbm&) = delete;
    ScriptedVbm& operator=(const ScriptedVbm&) = delete;

    // `key` is the first argument after "-q", or the first two joined by a
    // blank.
    void respond(const std::string& key, const std::string& output);
    // The calls so far, each as its arguments (after the program name)
    // joined by single blanks.
    std::vector<std::string> call_lines() const;

  private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
};

}  // namespace hc_test

#endif
