// Test helpers for the stand-in: a private VirtualBox user home, running the
// built VBoxManage in it, and waiting for what its VM processes do.
#ifndef HC_TOOLS_VBOXMANAGE_STANDIN_HARNESS_H
#define HC_TOOLS_VBOXMANAGE_STANDIN_HARNESS_H

#include <functional>
#include <string>
#include <vector>

namespace standin_test {

struct Result {
    int status = -1;
    std::string output;  // standard output and error, merged as the program reads them
};

class Sandbox {
  public:
    Sandbox();
    // Powers off whatever still runs and removes the directory.
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    std::string home() const { return dir_ + "/home"; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    Result run(const std::vector<std::string>& args) const;
    // Runs with none of our LANG and LC_* variables but those of `locale`.
    Result run_in_locale(const std::vector<std::string>& locale,
                         const std::vector<std::string>& args) const;
    // Runs and expects exit status 0; returns the output.
    std::string ok(const std::vector<std::string>& args) const;

    void write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;
    void faults(const std::string& text) const;
    // A guest script image in the sandbox: "#!/bin/sh" and the body.
    std::string guest(const std::string& name, const std::string& body) const;

    // A registered VM named `name` in base folder dir()/slot with a SATA
    // controller, `disk` attached at port 0 and a shared folder "shared".
    void make_vm(const std::string& name, const std::string& disk) const;
    std::string vm_state(const std::string& name) const;
    std::string vm_log(const std::string& name) const;

  private:
    Result invoke(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::vector<std::string>& unset) const;

    std::string dir_;
};

// Runs a program found on PATH with the environment given (on top of ours,
// without the variables `unset` names, as hc::SubprocessOptions has them).
Result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::vector<std::string>& unset = {});
// The process state letter `ps` shows ("S", "R", "T" for stopped...), or ""
// when there is no such process.
std::string process_state(long pid);
// The number after "Process ID: " in a VBox.log text, 0 when there is none.
long logged_pid(const std::string& log);
// The last "Console: Machine state changed to '...'" state of a VBox.log text.
std::string last_logged_state(const std::string& log);

// Polls `done` for up to `seconds`; true as soon as it holds.
bool eventually(const std::function<bool()>& done, double seconds = 10);

bool contains(const std::string& text, const std::string& part);

}  // namespace standin_test

#endif
