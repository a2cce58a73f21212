#include "vm_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "extpack.h"
#include "faults.h"
#include "guest.h"
#include "home.h"
#include "host.h"
#include "host_ports.h"
#include "media.h"
#include "output.h"
#include "platform.h"
#include "registry.h"
#include "saved_state.h"
#include "service_outage.h"
#include "util.h"
#include "vbox_log.h"
#include "version.h"
#include "vm_requests.h"

namespace standin {

namespace {

// Self-pipe: on_signal writes to [1] and loop polls [0], so a signal that lands just before poll
// still ends the wait.
int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_requests = 0;
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_terminate = 0;

// Runs in signal context, so it only sets a flag and calls write, which is async-signal-safe. The
// pipe does not block; if it is full, the write fails harmlessly, as poll wakes anyway. errno is
// restored for the code that was interrupted.
void on_signal(int sig) {
    int saved = errno;
    if (sig == SIGUSR1)
        g_requests = 1;
    else if (sig == SIGCHLD)
        g_child = 1;
    else
        g_terminate = 1;
    char c = 0;
    ssize_t n = write(g_wake[1], &c, 1);
    (void)n;
    errno = saved;
}

const double kDutyPeriod = 0.1;  // seconds of one run/stop cycle of the execution cap

// Kills the guest's process group when the VM process dies without saying
// goodbye (a kill -9 of the VM process takes its guest with it) and marks
// the machine aborted, as VBoxSVC notices a VM process that vanished.
pid_t start_watchdog(const Home& home, const std::string& uuid, pid_t guest_group, int* fd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    pid_t vm_pid = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        close(fds[0]);
        if (pid < 0) {
            close(fds[1]);
            return -1;
        }
        *fd = fds[1];
        return pid;
    }
    close(fds[1]);
    // Nothing of the VM process stays open here, its forwarded ports least
    // of all: they are free once the VM lets them go.
    for (int other = 3; other < 1024; ++other)
        if (other != fds[0]) close(other);
    for (int sig : {SIGUSR1, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_IGN);
    char c;
    ssize_t n;
    while ((n = read(fds[0], &c, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) _exit(0);  // the VM process ended the guest itself
    kill(-guest_group, SIGCONT);
    kill(-guest_group, SIGKILL);
    try {
        Registry reg(home);
        Machine* m = reg.find_machine(uuid);
        if (m != nullptr && m->pid == vm_pid && is_online(m->state)) {
            m->state = "aborted";
            m->state_time = now_epoch();
            m->pid = 0;
            update_net_counting(*m, now_epoch());
            m->requests.clear();
            reg.commit();
        }
    } catch (...) {
    }
    _exit(0);
}

class VmProcess {
  public:
    VmProcess(const Home& home, const std::string& uuid) : home_(home), uuid_(uuid) {}
    int run();

  private:
    // Changes the machine's record under the registry lock; false when the
    // machine is gone.
    bool update(const std::function<void(Machine&)>& change);
    void log_state(const std::string& machine_state);
    void vm_state_change(const char* from, const char* to);
    void set_state(const std::string& machine_state, const std::function<void(Machine&)>& more);
    std::string answer(const Request& r);
    void process_requests();
    void handle_guest_output(bool drain);
    void emit_guest_line(const std::string& line);
    void reap_guest();
    void signal_guest(int sig);
    void stop_guest();
    // The guest is gone: its watchdog is let go, for a process group whose
    // members have all ended leaves its number to the next process made.
    void release_watchdog();
    void duty_cycle(double now);
    void power_off(long seq);
    void begin_save(long seq, double seconds);
    void end_save();
    void go_running();
    void crash(const std::string& mode);
    void lose_service();
    // Takes up a service death that a test asks for while the VM runs.
    void watch_service(double now);
    // Pausing and resuming the guest's execution, for whoever asks.
    void suspend_execution();
    void resume_execution();
    // What VirtualBox does by itself: the host's sleep and wake, runtime
    // errors, and the disk writes of a running VM that may find no room.
    void host_events(double now);
    void raise_runtime_error(const std::string& id, bool fatal);
    // Writes what the running VM owes its disk; false when the file system
    // is full (the VM is then paused).
    bool write_disk(double now);
    // Free bytes on the disk that holds `folder`, the played small disk's
    // when it lies on one; -1 when unknown.
    double room_on_disk(const std::string& folder) const;
    [[noreturn]] void die_silently();
    // The save of a VM paused for the host's sleep fails: answers the
    // request `seq` with the failure and ends the process, the machine
    // aborted.
    [[noreturn]] void fail_save(long seq);
    // Takes the start request off the machine's queue with its answer.
    void answer_start(Machine& m, const std::string& error);
    // The lines of a VM that runs without some of its ports.
    void log_taken_ports(const std::vector<UnboundRule>& taken, int vrde_error);
    // Takes the machine's ports anew after its rules changed while it runs.
    std::string retake_ports();
    // Powers the machine up (or restores it); false when that failed.
    bool power_up();
    // The machine stopped: the VM process ends, at once or after lingering.
    void stopped();
    void finish(int status);
    int loop();

    Home home_;
    std::string uuid_;
    Machine machine_;  // the record as the VM process started
    Faults faults_;
    Version version_;
    LogFile log_;
    double t0_ = 0;
    std::string state_ = "starting";
    GuestPlan plan_;
    pid_t guest_ = -1;
    int guest_out_ = -1;
    std::string partial_;
    pid_t watchdog_ = -1;
    int watchdog_fd_ = -1;
    bool paused_ = false, frozen_ = false, duty_stopped_ = false;
    int cap_ = 100;
    double duty_next_ = 0;
    long done_seq_ = 0;
    std::vector<TimedText> timed_;
    bool crash_pending_ = false;
    std::string resume_from_, missing_;
    // The forwarded and remote-desktop ports, held while the VM runs.
    HeldPorts ports_;
    long start_seq_ = 0;
    bool start_answered_ = false;
    double powerup_at_ = 0;    // a delayed power-up is due then; 0: none
    double linger_until_ = 0;  // a lingering VM process exits then; 0: not lingering
    bool outside_pending_ = false;
    bool service_death_pending_ = false;
    // A save or a restore that takes its time: when it ends, and the
    // request to answer then (0 for none).
    double save_ends_ = 0, restore_ends_ = 0;
    long save_seq_ = 0;
    // The request just answered is answered later (a save under way).
    bool deferred_ = false;
    bool done_ = false;
    int exit_status_ = 0;
    double next_check_ = 0;
    // The host's sleep and wake, when due (0: not), and whether VirtualBox
    // holds the VM paused for the sleep.
    double host_sleep_at_ = 0, host_wake_at_ = 0;
    bool host_suspended_ = false;
    double runtime_error_at_ = 0;
    // A runtime error paused the VM: fatal ones for good, a full disk
    // until a resume finds room for the writes it failed.
    bool fatal_error_ = false, disk_full_ = false;
    double disk_written_at_ = 0, disk_owed_ = 0;
};

// Each call opens the registry afresh, applies the change and commits it. It refuses when the
// record carries another process's ID, so a leftover VM process cannot overwrite its successor. A
// registry error also gives false, and most callers carry on regardless.
bool VmProcess::update(const std::function<void(Machine&)>& change) {
    try {
        Registry reg(home_);
        Machine* m = reg.find_machine(uuid_);
        if (m == nullptr || (m->pid != 0 && m->pid != getpid())) return false;
        change(*m);
        reg.commit();
        return true;
    } catch (...) {
        return false;
    }
}

void VmProcess::log_state(const std::string& machine_state) {
    log_.line(std::string("Console: Machine state changed to '") +
              state_info(machine_state).console + "'");
}

// Writes to the log only; state_ and the registry are changed separately.
void VmProcess::vm_state_change(const char* from, const char* to) {
    log_.line(strformat("Changing the VM state from '%s' to '%s'", from, to));
}

// For changes that keep the process running. more may add to the same commit and may be null.
void VmProcess::set_state(const std::string& machine_state,
                          const std::function<void(Machine&)>& more) {
    state_ = machine_state;
    log_state(machine_state);
    update([&](Machine& m) {
        m.state = machine_state;
        m.state_time = now_epoch();
        update_net_counting(m, now_epoch());
        if (more) more(m);
    });
}

void VmProcess::signal_guest(int sig) {
    // A negative ID addresses the whole process group, so the guest's children are reached too.
    // Without the test, a guest_ of -1 would turn into process 1.
    if (guest_ > 0) kill(-guest_, sig);
}

void VmProcess::stop_guest() {
    if (guest_ <= 0) return;
    signal_guest(SIGCONT);
    signal_guest(SIGKILL);
    int status;
    while (waitpid(guest_, &status, 0) < 0 && errno == EINTR) {
    }
    handle_guest_output(true);
    guest_ = -1;
    release_watchdog();
}

void VmProcess::release_watchdog() {
    if (watchdog_fd_ < 0) return;
    ssize_t w = write(watchdog_fd_, "x", 1);
    (void)w;
    close(watchdog_fd_);
    watchdog_fd_ = -1;
    int status;
    while (waitpid(watchdog_, &status, 0) < 0 && errno == EINTR) {
    }
    watchdog_ = -1;
}

void VmProcess::emit_guest_line(const std::string& line) {
    log_.line("VMMDev: Guest Log: " + line);
}

// Without drain, reads one chunk, for when poll reported data. With drain, reads all that is
// there, logs an unfinished last line and closes the pipe.
void VmProcess::handle_guest_output(bool drain) {
    if (guest_out_ < 0) return;
    // A process left over from the guest may still hold the pipe open; a blocking read would then
    // wait for it.
    if (drain) fcntl(guest_out_, F_SETFL, fcntl(guest_out_, F_GETFL) | O_NONBLOCK);
    for (;;) {
        char buf[4096];
        ssize_t n = read(guest_out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file or a finished drain means no more output is coming, so the text still
            // waiting for a newline is logged now.
            if (n == 0 || drain) {
                if (!partial_.empty()) emit_guest_line(partial_);
                partial_.clear();
                if (n == 0 || errno != EAGAIN || drain) {
                    close(guest_out_);
                    guest_out_ = -1;
                }
            }
            return;
        }
        partial_.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One chunk may hold several lines: "ab\ncd\ne" logs "ab" and "cd" and leaves "e" for the
        // next read.
        while ((nl = partial_.find('\n')) != std::string::npos) {
            emit_guest_line(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        // A guest that never ends its line still gets logged in pieces.
        while (partial_.size() > 4096) {
            emit_guest_line(partial_.substr(0, 4096));
            partial_.erase(0, 4096);
        }
        if (!drain) return;
    }
}

void VmProcess::die_silently() {
    // A VM process that dies writes nothing more; VirtualBox reports it aborted.
    signal_guest(SIGCONT);
    signal_guest(SIGKILL);
    update([](Machine& m) {
        m.state = "aborted";
        m.state_time = now_epoch();
        m.pid = 0;
        update_net_counting(m, now_epoch());
        m.requests.clear();
    });
    release_watchdog();
    _exit(1);
}

void VmProcess::reap_guest() {
    if (guest_ <= 0) return;
    int status = 0;
    pid_t r = waitpid(guest_, &status, WNOHANG);
    if (r != guest_) return;
    handle_guest_output(true);
    signal_guest(SIGKILL);  // whatever the guest left behind goes with the VM
    guest_ = -1;
    release_watchdog();
    if (WIFSIGNALED(status)) die_silently();
    log_.line(strformat("GUEST: program exited with status %d; the guest powers off",
                        WEXITSTATUS(status)));
    power_off(0);
}

// seq is the request to acknowledge, or 0 when the guest, a signal or a simulated outside action
// ends the machine.
void VmProcess::power_off(long seq) {
    // Cancels a delayed power-up, which would otherwise start the machine after it was switched
    // off.
    powerup_at_ = 0;
    log_state("stopping");
    vm_state_change("RUNNING", "POWERING_OFF");
    stop_guest();
    vm_state_change("POWERING_OFF", "OFF");
    vm_state_change("OFF", "DESTROYING");
    vm_state_change("DESTROYING", "TERMINATED");
    state_ = "poweroff";
    log_state("poweroff");
    // State, acknowledgement and emptied queue go into one commit, so whoever sees the answer also
    // sees the machine off. With a linger time the process ID stays, which keeps the machine
    // marked as in use.
    update([&](Machine& m) {
        m.state = "poweroff";
        m.state_time = now_epoch();
        update_net_counting(m, now_epoch());
        if (faults_.linger <= 0) m.pid = 0;
        if (seq > 0) m.acks.push_back({seq, ""});
        m.requests.clear();
    });
    stopped();
}

void VmProcess::stopped() {
    ports_.release();
    if (faults_.linger > 0 && linger_until_ == 0) {
        // A VM process slow to exit keeps the machine's session meanwhile.
        linger_until_ = monotonic_seconds() + faults_.linger;
        timed_.clear();
        crash_pending_ = false;
        outside_pending_ = false;
        service_death_pending_ = false;
        return;
    }
    log_.line("VBoxHeadless: exiting");
    if (linger_until_ > 0) update([](Machine& m) { m.pid = 0; });
    finish(0);
}

// Only marks the end. Callers must check done_ after anything that may get here, so that loop
// stops before touching the machine again.
void VmProcess::finish(int status) {
    exit_status_ = status;
    done_ = true;
}

// With no duration the save completes within this call; otherwise loop calls end_save when
// save_ends_ is due.
void VmProcess::begin_save(long seq, double seconds) {
    log_state("saving");
    vm_state_change(state_ == "paused" ? "SUSPENDED" : "RUNNING", "SAVING");
    // The guest's state file is its state: the program stops where it is.
    signal_guest(SIGSTOP);
    state_ = "saving";
    save_seq_ = seq;
    if (seconds <= 0) {
        end_save();
        return;
    }
    // Until the memory is written, VirtualBox reports the machine saving.
    deferred_ = true;
    save_ends_ = monotonic_seconds() + seconds;
    update([](Machine& m) {
        m.state = "saving";
        m.state_time = now_epoch();
        update_net_counting(m, now_epoch());
    });
}

void VmProcess::fail_save(long seq) {
    log_state("saving");
    vm_state_change("SUSPENDED", "SAVING");
    signal_guest(SIGCONT);
    signal_guest(SIGKILL);
    // The VM process ends in the middle of the save: VirtualBox reports the
    // machine aborted, its saved state never written.
    update([&](Machine& m) {
        m.state = "aborted";
        m.state_time = now_epoch();
        m.pid = 0;
        update_net_counting(m, now_epoch());
        m.requests.clear();
        m.acks.push_back({seq, error_answer(NS_ERROR_FAILURE,
                                            "The VM process ended while the machine state was "
                                            "being saved")});
    });
    release_watchdog();
    _exit(1);
}

void VmProcess::end_save() {
    save_ends_ = 0;
    stop_guest();
    std::string saved = create_saved_state(
        machine_, state_writer(version_.full, played_host(faults_).tag()), faults_.cut_saves);
    vm_state_change("SAVING", "SUSPENDED");
    vm_state_change("SUSPENDED", "POWERING_OFF");
    vm_state_change("POWERING_OFF", "OFF");
    state_ = "saved";
    log_state("saved");
    update([&](Machine& m) {
        m.state = "saved";
        m.state_time = now_epoch();
        update_net_counting(m, now_epoch());
        if (faults_.linger <= 0) m.pid = 0;
        m.saved_state = saved;
        m.resume_from = "saved";
        if (save_seq_ > 0) m.acks.push_back({save_seq_, ""});
        m.requests.clear();
    });
    stopped();
}

void VmProcess::suspend_execution() {
    signal_guest(SIGSTOP);
    paused_ = true;
    duty_stopped_ = false;
    vm_state_change("RUNNING", "SUSPENDING");
    vm_state_change("SUSPENDING", "SUSPENDED");
    set_state("paused", nullptr);
}

void VmProcess::resume_execution() {
    paused_ = false;
    duty_next_ = 0;
    signal_guest(SIGCONT);
    vm_state_change("SUSPENDED", "RESUMING");
    vm_state_change("RESUMING", "RUNNING");
    set_state("running", nullptr);
}

void VmProcess::host_events(double now) {
    bool old_texts = starts_with(version_.number, "6.");
    if (host_sleep_at_ > 0 && now >= host_sleep_at_) {
        host_sleep_at_ = 0;
        // VirtualBox pauses only the VMs that run when the host goes to sleep.
        if (state_ == "running") {
            log_.line(old_texts ? "Pausing VM execution, reason 'host suspend'"
                                : "Pausing VM execution, reason 'HostSuspend'");
            host_suspended_ = true;
            suspend_execution();
            if (faults_.host_wake_after >= 0) host_wake_at_ = now + faults_.host_wake_after;
        }
    }
    if (host_wake_at_ > 0 && now >= host_wake_at_) {
        host_wake_at_ = 0;
        if (host_suspended_ && state_ == "paused") {
            log_.line(old_texts ? "Resuming VM execution, reason 'host resume'"
                                : "Resuming VM execution, reason 'HostResume'");
            host_suspended_ = false;
            resume_execution();
        }
    }
    if (runtime_error_at_ > 0 && now >= runtime_error_at_ && state_ == "running") {
        runtime_error_at_ = 0;
        raise_runtime_error(faults_.runtime_error_id, faults_.runtime_error_fatal);
    }
    write_disk(now);
}

void VmProcess::raise_runtime_error(const std::string& id, bool fatal) {
    std::string message =
        id == "DrvVD_DISKFULL" || id == "DevATA_DISKFULL"
            ? "Host system reported disk full. VM execution is suspended. You can resume after "
              "freeing some space"
            : "The virtual machine was suspended because of a runtime error (" + id + ")";
    if (id == "DrvVD_DISKFULL") log_.line("VD#0: Host disk full");
    log_.line(
        strformat("VM: Raising runtime error '%s' (fFlags=0x%x)", id.c_str(), fatal ? 0x1 : 0x6));
    log_.line(strformat("Console: VM runtime error: fatal=%s, errorID=%s message=\"%s\"",
                        fatal ? "true" : "false", id.c_str(), message.c_str()));
    fatal_error_ = fatal_error_ || fatal;
    suspend_execution();
}

double VmProcess::room_on_disk(const std::string& folder) const {
    double real = free_disk_bytes(folder);
    if (faults_.disk_size <= 0 || !starts_with(folder, faults_.disk_folder + "/")) return real;
    double played = std::max(0.0, faults_.disk_size - tree_size(faults_.disk_folder));
    return real < 0 ? played : std::min(real, played);
}

bool VmProcess::write_disk(double now) {
    const double kChunk = 64 * 1024;
    // What VirtualBox itself still writes (its log) finds room: the disk
    // counts as full a little before the file system is.
    const double kLogReserve = 256 * 1024;
    if (faults_.disk_write_rate <= 0 || state_ != "running" || frozen_) {
        disk_written_at_ = 0;
        return true;
    }
    if (disk_written_at_ > 0) disk_owed_ += faults_.disk_write_rate * (now - disk_written_at_);
    disk_written_at_ = now;
    // Measured once for the pieces owed now, each written piece taken off.
    double free_bytes = disk_owed_ >= kChunk ? room_on_disk(machine_.folder()) : -1;
    while (disk_owed_ >= kChunk) {
        bool room = free_bytes < 0 || free_bytes >= kChunk + kLogReserve;
        if (room) {
            static const char zeros[64 * 1024] = {};
            int fd = open((machine_.guest_folder() + "/disk-writes").c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            room = fd >= 0 && write(fd, zeros, sizeof zeros) == static_cast<ssize_t>(sizeof zeros);
            if (fd >= 0) close(fd);
        }
        if (!room) {
            disk_full_ = true;
            raise_runtime_error("DrvVD_DISKFULL", false);
            return false;
        }
        disk_owed_ -= kChunk;
        if (free_bytes >= 0) free_bytes -= kChunk;
    }
    return true;
}

// Mode "die" does not return. The others freeze the guest but keep this process alive, so the
// machine can still be powered off.
void VmProcess::crash(const std::string& mode) {
    if (mode == "die") die_silently();
    signal_guest(SIGSTOP);
    // Keeps duty_cycle from waking the guest again.
    frozen_ = true;
    if (mode == "stuck") {
        // VirtualBox 7.2 names the guru meditation state 'Stuck' in the log.
        state_ = "gurumeditation";
        log_.line("Console: Machine state changed to 'Stuck'");
        update([](Machine& m) {
            m.state = "gurumeditation";
            m.state_time = now_epoch();
            update_net_counting(m, now_epoch());
        });
        return;
    }
    log_.line("!!R0-Assertion Failed!! Expression: <NULL>");
    vm_state_change("RUNNING", "GURU_MEDITATION");
    set_state("gurumeditation", nullptr);
}

void VmProcess::watch_service(double now) {
    if (service_death_pending_ || (state_ != "running" && state_ != "paused")) return;
    Faults f = Faults::load(home_);
    if (f.service_death_after < 0) return;
    faults_.service_death_after = std::max(f.service_death_after, now - t0_);
    faults_.service_down = f.service_down;
    service_death_pending_ = true;
}

void VmProcess::lose_service() {
    // The service is gone before the VM process notices: from now on
    // VBoxManage cannot reach it, for the outage's length. It dies once.
    {
        Registry lock(home_);
        drop_fault(home_, "vboxsvc-dies");
    }
    begin_service_outage(home_, faults_.service_down);
    log_.line("VirtualBoxClient: detected unresponsive VBoxSVC (hrc=NS_ERROR_CALL_FAILED)");
    log_.line("VBoxHeadless: VBoxSVC became unavailable, exiting.");
    // The guest's work since its last snapshot is gone; the new service
    // finds the machine powered off.
    power_off(0);
}

std::string VmProcess::answer(const Request& r) {
    std::string console = state_info(state_).console;
    if (r.action == "start") return "";
    if (r.action == "pause") {
        if (state_ != "running")
            return error_answer(VBOX_E_INVALID_VM_STATE, "Invalid machine state: " + console);
        suspend_execution();
        return "";
    }
    if (r.action == "resume") {
        if (state_ != "paused")
            return error_answer(
                VBOX_E_INVALID_VM_STATE,
                "Cannot resume the machine as it is not paused (machine state: " + console + ")");
        if (host_suspended_)
            return error_answer(VBOX_E_INVALID_VM_STATE,
                                "VM is paused due to host power management");
        if (fatal_error_)
            return error_answer(VBOX_E_INVALID_VM_STATE,
                                "Cannot resume the machine after a fatal runtime error");
        resume_execution();
        // The disk requests that failed are retried at once: on a disk
        // still full the VM pauses again.
        if (disk_full_) {
            disk_full_ = false;
            disk_written_at_ = 0;
            write_disk(monotonic_seconds());
        }
        return "";
    }
    if (r.action == "savestate") {
        if (state_ != "running" && state_ != "paused")
            return error_answer(VBOX_E_INVALID_VM_STATE,
                                "Cannot save the execution state as the machine is not running "
                                "or paused (machine state: " +
                                    console + ")");
        // Read now: a test may set these once the machine runs.
        Faults now = Faults::load(home_);
        if (host_suspended_ && now.host_sleep_save_fails) fail_save(r.seq);
        begin_save(r.seq, now.save_time);
        return "";
    }
    if (r.action == "poweroff") {
        // Memory is being written or read, or the VM is between powered
        // off and running: VirtualBox lets that end first.
        if (state_ == "saving" || state_ == "restoring" || state_ == "starting" ||
            state_ == "stopping")
            return error_answer(VBOX_E_INVALID_VM_STATE, "Invalid machine state: " + console +
                                                             " (must be Running, Paused or Stuck)");
        power_off(r.seq);
        return "";
    }
    if (r.action == "acpipowerbutton") {
        if (state_ != "running")
            return error_answer(VBOX_E_INVALID_VM_STATE, "Invalid machine state: " + console);
        log_.line("ACPI: power button pressed");
        if (guest_ > 0)
            signal_guest(SIGTERM);
        else
            power_off(r.seq);
        return "";
    }
    if (r.action == "ports") return retake_ports();
    if (r.action == "cap") {
        if (state_ != "running" && state_ != "paused" && state_ != "starting")
            return error_answer(VBOX_E_INVALID_VM_STATE, "Invalid machine state: " + console);
        cap_ = std::max(1, std::min(100, atoi(r.arg.c_str())));
        duty_next_ = 0;
        log_.line(strformat("EM: CPU execution cap set to %d%%", cap_));
        return "";
    }
    if (r.action == "snapshot-take" || r.action == "snapshot-delete") {
        if (state_ != "running" && state_ != "paused")
            return error_answer(VBOX_E_INVALID_VM_STATE, "Invalid machine state: " + console);
        bool taking = r.action == "snapshot-take";
        log_.line(std::string("Console: Machine state changed to '") +
                  (taking               ? "LiveSnapshotting"
                   : state_ == "paused" ? "DeletingSnapshotPaused"
                                        : "DeletingSnapshotOnline") +
                  "'");
        std::string error;
        if (taking && file_exists(machine_.guest_state_file()) &&
            !copy_file(machine_.guest_state_file(), r.arg))
            error = error_answer(VBOX_E_FILE_ERROR,
                                 "Could not save the snapshot state '" + r.arg + "'");
        log_state(state_);  // back to what it was, whatever happened
        return error;
    }
    return error_answer(NS_ERROR_FAILURE, "Unknown request '" + r.action + "'");
}

// Reads the queue first and answers afterwards, because each answer opens the registry again
// through update().
void VmProcess::process_requests() {
    // Cleared before reading: a signal arriving meanwhile sets it again and causes another pass,
    // so no request is missed.
    g_requests = 0;
    std::vector<Request> pending;
    try {
        Registry peek(home_, Registry::kPeek);
        const Machine* m = peek.find_machine(uuid_);
        if (m == nullptr || (m->pid != 0 && m->pid != getpid())) {
            // The machine is gone from the registry (or another VM process
            // runs it): nothing to run any more.
            stop_guest();
            finish(0);
            return;
        }
        for (const Request& r : m->requests)
            if (r.seq > done_seq_) pending.push_back(r);
    } catch (...) {
        return;  // a registry that cannot be read now is read again soon
    }
    for (const Request& r : pending) {
        // Advanced before the request is carried out, so that a failed write of the answer does
        // not make it run twice.
        done_seq_ = std::max(done_seq_, r.seq);
        deferred_ = false;
        std::string error = answer(r);
        // A request that ended this process was acknowledged together with the final state.
        if (done_) return;
        if (deferred_) continue;
        // Stores the answer and removes the request in one commit.
        update([&](Machine& m) {
            m.acks.push_back({r.seq, error});
            for (size_t i = 0; i < m.requests.size(); ++i)
                if (m.requests[i].seq == r.seq)
                    m.requests.erase(m.requests.begin() + static_cast<long>(i));
        });
    }
}

// Limits the guest's processor time by stopping and continuing it. With a cap of 40 it runs 0.04 s
// and stands still 0.06 s of each 0.1 s.
void VmProcess::duty_cycle(double now) {
    bool executing = guest_ > 0 && !paused_ && !frozen_;
    if (cap_ >= 100 || !executing) {
        // When the cap is lifted during an off phase, the guest must be continued here, as no
        // later cycle would do it.
        if (duty_stopped_ && executing) signal_guest(SIGCONT);
        duty_stopped_ = false;
        duty_next_ = 0;
        return;
    }
    double on = kDutyPeriod * cap_ / 100.0;
    // First call of a cycle: the guest is left alone and only the end of its running phase is set.
    if (duty_next_ == 0) {
        duty_next_ = now + on;
        return;
    }
    if (now < duty_next_) return;
    if (duty_stopped_) {
        signal_guest(SIGCONT);
        duty_stopped_ = false;
        duty_next_ = now + on;
    } else {
        signal_guest(SIGSTOP);
        duty_stopped_ = true;
        duty_next_ = now + kDutyPeriod - on;
    }
}

int VmProcess::loop() {
    while (!done_) {
        double now = monotonic_seconds();
        double wake_at = now + 0.5;
        if (duty_next_ > 0) wake_at = std::min(wake_at, duty_next_);
        if (powerup_at_ > 0) wake_at = std::min(wake_at, powerup_at_);
        if (linger_until_ > 0) wake_at = std::min(wake_at, linger_until_);
        for (const TimedText& t : timed_) wake_at = std::min(wake_at, t0_ + t.after);
        if (crash_pending_) wake_at = std::min(wake_at, t0_ + faults_.crash_after);
        if (outside_pending_) wake_at = std::min(wake_at, t0_ + faults_.outside_after);
        if (service_death_pending_)
            wake_at = std::min(wake_at, t0_ + faults_.service_death_after);
        for (double due : {host_sleep_at_, host_wake_at_, runtime_error_at_})
            if (due > 0) wake_at = std::min(wake_at, due);
        for (double ends : {save_ends_, restore_ends_})
            if (ends > 0) wake_at = std::min(wake_at, ends);
        int timeout_ms = static_cast<int>(std::max(0.0, wake_at - now) * 1000) + 1;
        struct pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {guest_out_, POLLIN, 0}};
        int n = poll(fds, guest_out_ >= 0 ? 2 : 1, timeout_ms);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            char buf[64];
            while (read(g_wake[0], buf, sizeof buf) > 0) {
            }
        }
        if (n > 0 && guest_out_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP)))
            handle_guest_output(false);
        if (g_child) {
            g_child = 0;
            reap_guest();
            if (done_) break;
        }
        if (g_terminate) {
            g_terminate = 0;
            if (linger_until_ > 0) {
                stopped();
            } else {
                power_off(0);
            }
            if (done_) break;
        }
        now = monotonic_seconds();
        if (linger_until_ > 0 && now >= linger_until_) {
            stopped();
            break;
        }
        if (powerup_at_ > 0 && now >= powerup_at_) {
            powerup_at_ = 0;
            if (!power_up()) {
                finish(1);
                break;
            }
        }
        if (g_requests || now >= next_check_) {
            next_check_ = now + 0.5;
            process_requests();
            if (done_) break;
            watch_service(now);
        }
        for (size_t i = 0; i < timed_.size();) {
            if (now - t0_ >= timed_[i].after) {
                log_.line(timed_[i].text);
                timed_.erase(timed_.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        if (crash_pending_ && now - t0_ >= faults_.crash_after) {
            crash_pending_ = false;
            crash(faults_.crash_mode);
        }
        if (save_ends_ > 0 && now >= save_ends_) {
            // A held save goes on until the faults file lets it end.
            if (Faults::load(home_).save_held) {
                save_ends_ = now + 0.05;
            } else {
                end_save();
                if (done_) break;
            }
        }
        if (restore_ends_ > 0 && now >= restore_ends_) {
            restore_ends_ = 0;
            go_running();
        }
        if (outside_pending_ && now - t0_ >= faults_.outside_after) {
            // As VirtualBox's window does it: a request of nobody's.
            outside_pending_ = false;
            answer({0, faults_.outside_action, ""});
            if (done_) break;
        }
        if (service_death_pending_ && now - t0_ >= faults_.service_death_after) {
            service_death_pending_ = false;
            lose_service();
            if (done_) break;
        }
        host_events(now);
        duty_cycle(now);
    }
    release_watchdog();
    return exit_status_;
}

// Returns the exit status. The record must be in state "starting"; anything else means there is
// nothing to start, and the process ends with 1 before any log is written.
int VmProcess::run() {
    t0_ = monotonic_seconds();
    // Must exist before the handlers are installed, since on_signal writes to it.
    if (pipe(g_wake) != 0) return 1;
    for (int fd : g_wake) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGUSR1, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        // The execution cap stops the guest ten times a second: no wake-up for that.
        sa.sa_flags = SA_RESTART | (sig == SIGCHLD ? SA_NOCLDSTOP : 0);
        sigaction(sig, &sa, nullptr);
    }
    // Writing to a pipe whose reader is gone should fail with an error instead of killing this
    // process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives exec, so signals the starting process had blocked would otherwise
    // never arrive.
    sigprocmask(SIG_SETMASK, &none, nullptr);

    {
        Registry peek(home_, Registry::kPeek);
        Machine* m = peek.find_machine(uuid_);
        if (m == nullptr || m->state != "starting") return 1;
        machine_ = *m;
        // Restores only if the state file is really there; otherwise the machine boots cold.
        if (!m->saved_state.empty() && file_exists(m->saved_state))
            resume_from_ = m->resume_from.empty() ? "saved" : m->resume_from;
        for (const Request& r : m->requests)
            if (r.action == "start") start_seq_ = r.seq;
        for (const Attachment& a : m->attachments) {
            // Follows each attached disk through its parents, since a child image cannot be used
            // without them, and stops at the first missing file.
            for (const Medium* md = peek.medium_by_uuid(a.medium);
                 md != nullptr && missing_.empty();
                 md = md->parent.empty() ? nullptr : peek.medium_by_uuid(md->parent))
                if (!file_exists(md->location)) missing_ = md->location;
        }
        plan_ = plan_guest(peek, *m, resume_from_);
        cap_ = std::max(1, std::min(100, atoi(m->get("cpuexecutioncap", "100").c_str())));
    }
    // The start request is answered by answer_start, so process_requests must skip it.
    done_seq_ = start_seq_;
    faults_ = Faults::load(home_);
    version_ = version_of(faults_);
    std::string exe = dir_name(self_exe_path()) + "/VBoxHeadless";
    mkdir_p(machine_.logs_folder());
    mkdir_p(machine_.guest_folder());
    {
        // The low 16 bits of the process ID: 70000 gives 4464, printed as "1170.1170: ".
        unsigned id = static_cast<unsigned>(getpid()) & 0xffff;
        std::string prefix = strformat("%04x.%04x: ", id, id);
        append_file(machine_.logs_folder() + "/VBoxStartup.log",
                    prefix + "Log file opened: " + version_.full + "\n" + prefix +
                        "Executable: " + exe + "\n" + prefix +
                        "supR3HardenedVmProcess: starting machine '" + machine_.name + "'\n");
    }
    log_.create(machine_.logs_folder() + "/VBox.log", t0_);
    struct utsname u;
    if (uname(&u) != 0) u.release[0] = u.version[0] = '\0';
    const HostPlatform host = played_host(faults_);
    log_.raw(strformat("VirtualBox VM %s %s (Jan 16 2024 11:01:32) release log\n",
                       version_.display().c_str(), host.tag().c_str()));
    log_.line("Log opened " + iso_time(now_epoch(), true));
    log_.line("Build Type: release");
    log_.line(std::string("OS Product: ") + host.os_product());
    log_.line(std::string("OS Release: ") + u.release);
    log_.line(std::string("OS Version: ") + u.version);
    log_.line(strformat("Host RAM: %lldMB total, %lldMB available", host_memory_mb(),
                        host_memory_available_mb()));
    log_.line("Executable: " + exe);
    if (!faults_.no_pid_line) log_.line(strformat("Process ID: %ld", static_cast<long>(getpid())));
    log_.line(std::string("Package type: ") + host.package_type());
    log_.line("Installed Extension Packs:");
    log_.line(extpack_log_line(faults_, version_));
    // Claims the machine: from here on update() in any other VM process refuses to touch the
    // record.
    if (!update([](Machine& m) { m.pid = getpid(); })) return 1;
    if (faults_.powerup_delay > 0) {
        // A host too busy to power the VM up: startvm has its answer, the
        // log stays at its header a while.
        update([&](Machine& m) { answer_start(m, ""); });
        powerup_at_ = t0_ + faults_.powerup_delay;
        return loop();
    }
    if (!power_up()) return 1;
    return loop();
}

// Answers at most once, since power_up may come after an early answer for a delayed start. Works
// on the record the caller is changing, so the answer lands in the same commit as the state.
void VmProcess::answer_start(Machine& m, const std::string& error) {
    if (start_answered_) return;
    start_answered_ = true;
    m.acks.push_back({start_seq_, error});
    m.requests.erase(std::remove_if(m.requests.begin(), m.requests.end(),
                                    [&](const Request& r) { return r.seq == start_seq_; }),
                     m.requests.end());
}

void VmProcess::log_taken_ports(const std::vector<UnboundRule>& taken, int vrde_error) {
    for (const UnboundRule& u : taken)
        log_.line(strformat("NAT: Failed to redirect TCP %s:%d -> 0.0.0.0:%d (%s)",
                            u.rule.host_ip.empty() ? "0.0.0.0" : u.rule.host_ip.c_str(),
                            u.rule.host_port, u.rule.guest_port, strerror(u.error)));
    if (vrde_error) {
        // VirtualBox's own status for the errno.
        const char* status = "VERR_GENERAL_FAILURE";
        if (vrde_error == EADDRINUSE) status = "VERR_NET_ADDRESS_IN_USE";
        if (vrde_error == EACCES || vrde_error == EPERM) status = "VERR_ACCESS_DENIED";
        log_.line(std::string("VRDE: Warning: failed to launch VRDE server (") + status +
                  "): VirtualBox Remote Desktop Extension server can't bind to the port(s): " +
                  machine_.get("vrdeport", "3389"));
    }
}

std::string VmProcess::retake_ports() {
    try {
        Registry peek(home_, Registry::kPeek);
        const Machine* m = peek.find_machine(uuid_);
        if (m == nullptr) return error_answer(NS_ERROR_FAILURE, "The machine was unregistered");
        machine_.nat_rules = m->nat_rules;
        machine_.settings = m->settings;
    } catch (...) {
        return error_answer(NS_ERROR_FAILURE, "The machine's settings cannot be read");
    }
    ports_.release();
    int vrde_error = 0;
    log_taken_ports(ports_.take(machine_, vrde_error), vrde_error);
    return "";
}

bool VmProcess::power_up() {
    log_state("starting");
    log_.line("Guest OS type: '" + machine_.get("ostype") + "'");
    for (const TimedText& t : faults_.vm_log)
        if (t.after <= 0)
            log_.line(t.text);
        else
            timed_.push_back(t);

    std::string vrc = faults_.powerup_fail, rc = faults_.powerup_rc;
    std::string message, pack;
    // A test takes a port meanwhile, as another program may just before
    // the VM binds its ports (bounded: startvm waits 30 s for its answer).
    for (double until = monotonic_seconds() + 20;
         Faults::load(home_).powerup_held && monotonic_seconds() < until;) {
        sleep_seconds(0.05);
    }
    int vrde_error = 0;
    std::vector<UnboundRule> taken = ports_.take(machine_, vrde_error);
    // The failure's own lines differ where the extension pack fails it.
    std::string component = "ConsoleWrap", rc_key = "rc", vrde_line;
    uint32_t code = NS_ERROR_FAILURE;
    StateLoadError unloadable;
    if (!resume_from_.empty() &&
        state_load_error(machine_.saved_state, resume_from_ == "snapshot",
                         state_writer(version_.full, played_host(faults_).tag()), unloadable)) {
        vrc = unloadable.vrc;
        rc = unloadable.code == NS_ERROR_FAILURE ? "NS_ERROR_FAILURE" : "VBOX_E_FILE_ERROR";
        message = unloadable.message;
        code = unloadable.code;
    } else if (!missing_.empty()) {
        vrc = "VERR_FILE_NOT_FOUND";
        rc = "NS_ERROR_FAILURE";
        message = "Could not open the medium '" + missing_ +
                  "'.\nVD: error VERR_FILE_NOT_FOUND "
                  "opening image file '" +
                  missing_ + "' (VERR_FILE_NOT_FOUND)";
    } else if (vrde_powerup_fails(faults_, machine_.get("vrde"), machine_.get("vrdeextpack"),
                                  pack)) {
        vrc = "VERR_GENERAL_FAILURE";
        rc = "NS_ERROR_FAILURE";
        message = "The extension pack '" + pack + "' does not include a VRDE module";
        component = "ExtPackWrap";
        rc_key = "hrc";
        vrde_line =
            "VRDE: Failed: (VERR_GENERAL_FAILURE): Failed to launch the Remote Desktop Extension "
            "server (VERR_GENERAL_FAILURE)";
    } else if (!taken.empty() && refuses_taken_forward(version_)) {
        vrc = "VERR_NAT_REDIR_SETUP";
        rc = "NS_ERROR_FAILURE";
        message = strformat(
            "NAT#0: configuration error: failed to set up redirection of %d to %d. Probably a "
            "conflict with existing services or other rules (VERR_NAT_REDIR_SETUP)",
            taken[0].rule.host_port, taken[0].rule.guest_port);
    } else if (!vrc.empty()) {
        const char* known[][2] = {
            {"VERR_VMX_NO_VMX", "VT-x is not available"},
            {"VERR_SVM_NO_SVM", "AMD-V is not available"},
            {"VERR_VMX_MSR_ALL_VMX_DISABLED", "VT-x is disabled in the BIOS for all CPU modes"},
            {"VERR_SVM_DISABLED", "AMD-V is disabled in the BIOS (or by the host OS)"},
            {"VERR_VMX_IN_VMX_ROOT_MODE", "VT-x is being used by another hypervisor"},
            {"VERR_SVM_IN_USE", "AMD-V is being used by another hypervisor"},
            {"VERR_NO_MEMORY", "Failed to allocate memory for the virtual machine"},
            {"VERR_EM_NO_MEMORY", "Unable to allocate and lock memory"},
        };
        message = "The virtual machine failed to start";
        for (const auto& k : known)
            if (vrc == k[0]) message = k[1];
        message += " (" + vrc + ")";
    }
    if (!message.empty()) {
        std::string one_line = message;
        std::replace(one_line.begin(), one_line.end(), '\n', ' ');
        log_.line("ERROR [COM]: aRC=" + rc + strformat(" (0x%08x)", code) +
                  " aIID={872da645-4a9b-1727-bee2-"
                  "5585105b9eed} aComponent={" +
                  component + "} aText={" + one_line + "}, preserve=false aResultDetail=0");
        if (!vrde_line.empty()) log_.line(vrde_line);
        ports_.release();
        // A state that did not load stays: every start fails on it again
        // until it is discarded.
        state_ = unloadable.vrc.empty() ? "poweroff" : "saved";
        log_state(state_);
        log_.line("Power up failed (vrc=" + vrc + ", " + rc_key + "=" + rc +
                  strformat(" (0X%08X))", code));
        update([&](Machine& m) {
            m.state = state_;
            m.state_time = now_epoch();
            m.pid = 0;
            m.requests.clear();
            answer_start(m, error_answer(code, message));
        });
        return false;
    }
    log_taken_ports(taken, vrde_error);
    if (faults_.never_online) {
        // Stays in 'Starting': the caller's start succeeded, the machine never runs.
        update([&](Machine& m) { answer_start(m, ""); });
        return true;
    }
    vm_state_change("CREATING", "CREATED");
    crash_pending_ = faults_.crash_after >= 0;
    outside_pending_ = faults_.outside_after >= 0;
    service_death_pending_ = faults_.service_death_after >= 0;
    if (faults_.host_sleep_after >= 0 && resume_from_ != "saved")
        host_sleep_at_ = t0_ + std::max(faults_.host_sleep_after, 0.001);
    if (faults_.runtime_error_after >= 0)
        runtime_error_at_ = t0_ + std::max(faults_.runtime_error_after, 0.001);
    if (!resume_from_.empty()) {
        vm_state_change("CREATED", "LOADING");
        log_state("restoring");
        if (faults_.restore_time > 0) {
            // The saved memory is read back: VirtualBox reports the machine
            // restoring, and startvm waits.
            state_ = "restoring";
            update([](Machine& m) {
                m.state = "restoring";
                m.state_time = now_epoch();
            });
            restore_ends_ = monotonic_seconds() + faults_.restore_time;
            return true;
        }
    } else {
        vm_state_change("CREATED", "POWERING_ON");
    }
    go_running();
    return true;
}

void VmProcess::go_running() {
    if (!resume_from_.empty()) {
        vm_state_change("LOADING", "SUSPENDED");
        vm_state_change("SUSPENDED", "RESUMING");
        unlink(machine_.saved_state.c_str());
    }
    if (!plan_.argv.empty()) {
        guest_ = start_guest(plan_, &guest_out_);
        if (guest_ > 0) watchdog_ = start_watchdog(home_, uuid_, guest_, &watchdog_fd_);
    }
    vm_state_change(resume_from_.empty() ? "POWERING_ON" : "RESUMING", "RUNNING");
    state_ = "running";
    log_state("running");
    update([&](Machine& m) {
        m.state = "running";
        m.state_time = now_epoch();
        m.saved_state.clear();
        m.resume_from.clear();
        m.net_received = 0;
        m.net_sent = 0;
        m.net_since = 0;
        m.rx_rate = faults_.rx_rate;
        m.tx_rate = faults_.tx_rate;
        update_net_counting(m, now_epoch());
        answer_start(m, "");
    });
    if (resume_from_.empty()) {
        log_.line("VMMDev: Guest Log: BIOS: VirtualBox " + version_.number);
        log_.line(plan_.image.empty() ? "VMMDev: Guest Log: BIOS: No bootable medium found!"
                                      : "VMMDev: Guest Log: BIOS: Booting from Hard Disk...");
    }
    if (cap_ < 100) log_.line(strformat("EM: CPU execution cap set to %d%%", cap_));
}

}  // namespace

// Runs the machine in the calling process and returns only when it has ended; a simulated death
// exits without returning.
int vm_process_main(const std::string& uuid) {
    VmProcess vm(Home::find(), uuid);
    return vm.run();
}

}  // namespace standin
