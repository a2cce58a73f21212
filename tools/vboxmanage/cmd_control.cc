// startvm, controlvm and discardstate.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "args.h"
#include "commands.h"
#include "machine_arch.h"
#include "output.h"
#include "platform.h"
#include "png.h"
#include "registry.h"
#include "settings.h"
#include "util.h"
#include "vbox_log.h"
#include "vm_requests.h"

namespace standin {

namespace {

// Starts the VM process detached from the caller: its own session, no
// descriptor of ours, reparented away from this process.
bool launch_vm_process(const std::string& name, const std::string& uuid) {
    std::string exe = self_exe_path();
    if (exe.empty()) return false;
    // Forks twice. The middle process starts a session, forks the VM process and exits at once, so
    // the VM is orphaned to another parent and the caller has only the short-lived middle one to
    // reap.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        pid_t vm = fork();
        if (vm == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, 0);
                dup2(null_fd, 1);
                dup2(null_fd, 2);
            }
            close_descriptors_from(3);
            execl(exe.c_str(), "VBoxHeadless", "--comment", name.c_str(), "--startvm", uuid.c_str(),
                  "--vrde", "config", static_cast<char*>(nullptr));
            // Nobody waits for this status. A failed execl() goes unnoticed here and shows only
            // when start_one() waits for the answer.
            _exit(127);
        }
        // Tells the caller whether the second fork worked. _exit() keeps the child from flushing
        // output buffers copied from the parent.
        _exit(vm < 0 ? 1 : 0);
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry, a good launch could be reported by a
    // status that was never filled in.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Checks that the machine may start, records it as starting with a queued "start" request,
// launches the process and waits for that request's answer. Both refusals come before any change,
// so they leave the machine and its logs as they were.
void start_one(Context& ctx, const std::string& target) {
    Registry reg(ctx.home);
    Machine& m = reg.machine(target);
    if (session_locked(m))
        throw ComError{VBOX_E_INVALID_OBJECT_STATE,
                       "The machine '" + m.name +
                           "' is already locked by a session (or being locked or unlocked)",
                       "MachineWrap", "IMachine",
                       "\"LaunchVMProcess(a->session, sessionType.raw(), "
                       "ComSafeArrayAsInParam(aBstrEnv), progress.asOutParam())\" at line 727 of "
                       "file VBoxManageMisc.cpp"};
    if (!host_runs(ctx.host, m)) {
        // VirtualBox refuses it while VBoxManage waits for the power-up.
        out("Waiting for VM \"" + m.name + "\" to power on...\n");
        throw arch_not_supported(ctx.host, m);
    }
    mkdir_p(m.logs_folder());
    rotate_log(m.logs_folder() + "/VBox.log");
    rotate_log(m.logs_folder() + "/VBoxStartup.log");
    // Kept for two uses: to restore the state if the launch fails, and to tell a start from a
    // saved state from a fresh one.
    std::string previous = m.state;
    double now = now_epoch();
    m.state = "starting";
    m.state_time = now;
    m.launch_time = now;
    m.pid = 0;
    // Requests left from an earlier run go first, so the new process finds just the "start" queued
    // next.
    m.requests.clear();
    long seq = queue_request(reg, m, "start", "");
    // Copied because `m` belongs to the registry, which is released before the last use of these.
    std::string name = m.name, uuid = m.uuid;
    svc_log(ctx.home, reg.svc_start, ctx.version, ctx.host,
            "Launching VM process for machine '" + name + "' {" + uuid + "}");
    // Released before the launch, as the new process needs the registry to find its machine and
    // answer.
    reg.release();
    out("Waiting for VM \"" + name + "\" to power on...\n");
    if (!launch_vm_process(name, uuid)) {
        // The registry is opened afresh and the machine looked up by UUID, since it may have
        // changed or gone after the release.
        Registry again(ctx.home);
        if (Machine* back = again.find_machine(uuid)) {
            back->state = previous;
            back->requests.clear();
            again.commit();
        }
        throw ComError{NS_ERROR_FAILURE, "Failed to launch the VM process for '" + name + "'",
                       "MachineWrap", "IMachine", ""};
    }
    // A start from a saved state answers once the state is restored.
    double restore = previous == "saved" ? ctx.faults.restore_time : 0;
    // Waits 30 seconds, plus the restore time for a saved machine: with a restore time of 20 the
    // limit is 50.
    std::string error = wait_for_answer(ctx.home, uuid, seq, 30 + restore);
    if (!error.empty()) throw_answer(error);
    out("VM \"" + name + "\" has been successfully started.\n");
}

}  // namespace

int cmd_startvm(Context& ctx) {
    ParsedOptions o = parse_options(ctx.args, 1,
                                    {{"--type", true, nullptr},
                                     {"--putenv", true, "-E"},
                                     {"--password", true, nullptr},
                                     {"--password-id", true, nullptr}});
    if (o.positional.empty()) throw SyntaxError{"VM name or UUID required"};
    // The type is checked but not passed on: every accepted type starts the same VM process.
    std::string type = o.get("--type", "gui");
    if (type != "gui" && type != "headless" && type != "sdl" && type != "separate")
        throw SyntaxError{"Invalid session type '" + type + "'"};
    // Machines start one after another. The first failure throws, leaving later ones unstarted and
    // earlier ones running.
    for (const std::string& target : o.positional) start_one(ctx, target);
    return 0;
}

int cmd_controlvm(Context& ctx) {
    const std::string& target = arg_at(ctx.args, 1, "VM name");
    const std::string& action = arg_at(ctx.args, 2, "subcommand");
    Registry reg(ctx.home);
    Machine& m = reg.machine(target);
    if (!is_online(m.state)) throw machine_not_running(m.name);
    if (action == "resume") {
        try {
            ask_vm_process(reg, m, action);
        } catch (ComError& e) {
            e.context = "\"Resume()\" at line 405 of file VBoxManageControlVM.cpp";
            throw;
        }
    } else if (action == "pause" || action == "acpipowerbutton") {
        ask_vm_process(reg, m, action);
    } else if (action == "savestate" || action == "poweroff") {
        // Like VirtualBox's progress, the answer comes once the state is written.
        ask_vm_process(reg, m, action, "", 60 + ctx.faults.save_time);
        print_progress();
    } else if (action == "cpuexecutioncap") {
        long long cap = 0;
        if (!parse_int(arg_at(ctx.args, 3, "execution cap"), cap))
            throw SyntaxError{"Invalid execution cap '" + ctx.args[3] + "'"};
        if (cap < 1 || cap > 100)
            throw ComError{NS_ERROR_INVALID_ARG,
                           strformat("Invalid CPU execution cap value: %lld (must be in range [1, "
                                     "100])",
                                     cap),
                           "SessionMachine", "IMachine", ""};
        m.set("cpuexecutioncap", strformat("%lld", cap));
        ask_vm_process(reg, m, "cap", strformat("%lld", cap));
    } else if (action == "keyboardputscancode") {
        if (ctx.args.size() < 4) throw SyntaxError{"Missing argument to 'keyboardputscancode'"};
        for (size_t i = 3; i < ctx.args.size(); ++i) {
            long long code = 0;
            if (ctx.args[i].size() > 2 || !parse_int("0x" + ctx.args[i], code))
                throw PlainError{"Error: '" + ctx.args[i] + "' is not a hex byte!"};
        }
    } else if (action == "screenshotpng") {
        std::string path = abs_path(arg_at(ctx.args, 3, "file name"));
        if (!write_file_atomic(path, screenshot_png()))
            throw PlainError{"Failed to create file '" + path + "' (VERR_FILE_NOT_FOUND)"};
    } else if (starts_with(action, "natpf")) {
        // The running NAT engine takes the changed rules at once.
        long long nic = 0;
        if (!parse_int(action.substr(5), nic) || nic < 1 || nic > 8)
            throw SyntaxError{"Invalid parameter '" + action + "'"};
        const std::string& value = arg_at(ctx.args, 3, "rule");
        if (value == "delete") {
            std::string name = arg_at(ctx.args, 4, "rule name");
            apply_natpf(m, static_cast<int>(nic), action, "", &name);
        } else {
            apply_natpf(m, static_cast<int>(nic), action, value, nullptr);
        }
        ask_vm_process(reg, m, "ports");
    } else if (action == "vrdeport") {
        long long port = 0;
        if (!parse_int(arg_at(ctx.args, 3, "port"), port) || port < 0 || port > 65535)
            throw SyntaxError{"Invalid port '" + ctx.args[3] + "'"};
        m.set("vrdeport", strformat("%lld", port));
        ask_vm_process(reg, m, "ports");
    } else if (starts_with(action, "setlinkstate")) {
        long long nic = 0;
        if (!parse_int(action.substr(12), nic) || nic < 1 || nic > 8)
            throw SyntaxError{"Invalid parameter '" + action + "'"};
        std::string value = lower(arg_at(ctx.args, 3, "link state"));
        if (value != "on" && value != "off")
            throw SyntaxError{"Invalid link state '" + value + "'"};
        m.set(strformat("cableconnected%lld", nic), value);
        update_net_counting(m, now_epoch());
        reg.commit();
    } else {
        throw SyntaxError{"Invalid parameter '" + action + "'"};
    }
    return 0;
}

int cmd_discardstate(Context& ctx) {
    const std::string& target = arg_at(ctx.args, 1, "VM name");
    Registry reg(ctx.home);
    Machine& m = reg.machine(target);
    // Only a saved machine passes, so the reset to "poweroff" below cannot hit a running one.
    if (m.state != "saved")
        throw ComError{VBOX_E_INVALID_VM_STATE,
                       std::string("Cannot discard the saved state as the machine is not in the "
                                   "saved state (machine state: ") +
                           state_info(m.state).console + ")",
                       "SessionMachine", "IMachine", ""};
    // The file is deleted while its path is still known; the next line clears it.
    if (!m.saved_state.empty()) unlink(m.saved_state.c_str());
    m.saved_state.clear();
    m.resume_from.clear();
    m.state = "poweroff";
    m.state_time = now_epoch();
    reg.commit();
    return 0;
}

}  // namespace standin
