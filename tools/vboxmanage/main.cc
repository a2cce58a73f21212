// The stand-in VBoxManage: a simulated VirtualBox for the tests and the demo.
// Run as "VBoxHeadless" it is the VM process of one machine.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "charset.h"
#include "commands.h"
#include "faults.h"
#include "home.h"
#include "language.h"
#include "output.h"
#include "platform.h"
#include "record_io.h"
#include "registry.h"
#include "service_outage.h"
#include "util.h"
#include "vbox_log.h"
#include "vm_process.h"

using namespace standin;

namespace {

// A command gets the Context that main has filled and returns the exit status. It may also throw,
// and run_guarded turns that into a message and a status.
typedef int (*Command)(Context&);

// Several names may lead to one function, as "--version" and "-v" do.
struct Entry {
    const char* name;
    Command run;
};

// Searched by exact name. A new command needs a row here, and a branch in interface_of if its
// simulated errors should name something other than IMachine.
const Entry kCommands[] = {
    {"--version", cmd_version},
    {"-version", cmd_version},
    {"-v", cmd_version},
    {"-V", cmd_version},
    {"list", cmd_list},
    {"createvm", cmd_createvm},
    {"registervm", cmd_registervm},
    {"unregistervm", cmd_unregistervm},
    {"modifyvm", cmd_modifyvm},
    {"showvminfo", cmd_showvminfo},
    {"storagectl", cmd_storagectl},
    {"storageattach", cmd_storageattach},
    {"showhdinfo", cmd_showmediuminfo},
    {"showmediuminfo", cmd_showmediuminfo},
    {"closemedium", cmd_closemedium},
    {"createmedium", cmd_createmedium},
    {"bandwidthctl", cmd_bandwidthctl},
    {"sharedfolder", cmd_sharedfolder},
    {"debugvm", cmd_debugvm},
    {"snapshot", cmd_snapshot},
    {"startvm", cmd_startvm},
    {"controlvm", cmd_controlvm},
    {"discardstate", cmd_discardstate},
    {"setproperty", cmd_setproperty},
};

// Chooses the names that a simulated error carries. Commands not listed fall to IMachine: startvm
// does, while controlvm gets IConsole.
void interface_of(const std::string& command, std::string& component, std::string& iface) {
    if (command == "controlvm" || command == "debugvm") {
        component = "ConsoleWrap";
        iface = "IConsole";
    } else if (command == "showhdinfo" || command == "showmediuminfo" || command == "closemedium" ||
               command == "createmedium") {
        component = "MediumWrap";
        iface = "IMedium";
    } else if (command == "list" || command == "showvminfo" || command == "--version") {
        component = "VirtualBoxWrap";
        iface = "IVirtualBox";
    } else {
        component = "MachineWrap";
        iface = "IMachine";
    }
}

// The call as main() records its end in the call log.
struct CallRecord {
    // Both pointers stay null until main fills the record, and record_end writes nothing while
    // either is. They point to variables of main, which live until the call ends.
    const Home* home = nullptr;
    double started = 0;
    const std::vector<std::string>* args = nullptr;
} this_call;

// Writes the start time, the status and then all the arguments, global options included. The time
// has the same format and value as in record_start, so the two records of a call can be matched.
void record_end(int status) {
    if (this_call.home == nullptr || this_call.args == nullptr) return;
    std::vector<std::string> fields = {strformat("%.6f", this_call.started),
                                       strformat("%d", status)};
    fields.insert(fields.end(), this_call.args->begin(), this_call.args->end());
    std::string line;
    put_record(line, fields);
    append_file(this_call.home->call_log(), line);
}

// A call killed by a signal ends with the status a shell reports for it.
void record_killed_call() {
    // SIGKILL is 9, so the recorded status is 137.
    record_end(128 + SIGKILL);
}

// Prints what a "fail" rule asks for; returns the exit status, or -1 to run
// the command after all (a hang, a flood).
int apply_failure(const Context& ctx, const FailRule& rule) {
    // The subject is the word after the command, and the default messages below name it: "startvm
    // vm" gives "vm", while a command alone stands for itself.
    const std::string command = ctx.args[0];
    const std::string subject = ctx.args.size() > 1 ? ctx.args[1] : command;
    if (rule.action == "silent") return 1;
    if (rule.action == "ignore") return 0;
    if (rule.action == "killed") {
        // Only sets up the cut and hands over the function that records it. The command itself
        // still runs, because of the -1.
        cut_output_after(static_cast<size_t>(atol(rule.arg.c_str())), record_killed_call);
        return -1;
    }
    if (rule.action == "hang") {
        sleep_seconds(atof(rule.arg.c_str()));
        return -1;
    }
    if (rule.action == "hold") {
        // Until a test that saw the call begin removes the rule's line (its
        // count spent, the line stays); bounded, so that nothing is left
        // waiting for good.
        for (int i = 0; i < 30000; ++i) {
            // Loads the rules anew in each round, as the copy in ctx would never show that the
            // line was removed. 30000 rounds of 0.01 seconds make about five minutes.
            bool held = false;
            for (const FailRule& r : Faults::load(ctx.home).fails) held = held || r.action == "hold";
            if (!held) break;
            sleep_seconds(0.01);
        }
        return -1;
    }
    if (rule.action == "flood") {
        // Written as it goes, as a runaway VBoxManage would: nothing of it
        // is kept here.
        const std::string line(63, 'f');
        // Each line is 63 letters and a line break, so 1024 lines fill the chunk to exactly 65536
        // bytes.
        std::string chunk;
        while (chunk.size() < 65536) chunk += line + "\n";
        // The argument counts in units of 1048576 bytes and may be a fraction. 0.1 gives 104857.6
        // bytes: one full chunk, then 39321 bytes of the next, after which left is below 0 and the
        // loop ends.
        for (double left = atof(rule.arg.c_str()) * 1048576; left > 0; left -= chunk.size())
            out(left >= chunk.size() ? chunk : chunk.substr(0, static_cast<size_t>(left)));
        fflush(stdout);
        return -1;
    }
    if (rule.action == "text") {
        // Adds a line break only where the text lacks one, so an empty text prints an empty line.
        out(rule.arg + (!rule.arg.empty() && rule.arg.back() == '\n' ? "" : "\n"));
        return 1;
    }
    // Any other action is taken as an error: a hexadecimal code, then perhaps a blank and a
    // message. "80bb0001 Gone" gives that code and "Gone"; without a blank the whole argument is
    // the code.
    std::string code_text = rule.arg.substr(0, rule.arg.find(' '));
    std::string message =
        rule.arg.size() > code_text.size() ? trim(rule.arg.substr(code_text.size())) : "";
    uint32_t code = static_cast<uint32_t>(strtoul(code_text.c_str(), nullptr, 16));
    // This failure has a fixed text of several lines, so it does not pass through
    // format_com_error. A rule with a message of its own takes the general path instead.
    if (code == CO_E_SERVER_EXEC_FAILURE && message.empty()) {
        err("VBoxManage: error: Failed to create the VirtualBox object!\n"
            "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution "
            "failed (extended info not available)\n"
            "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed "
            "to start.\n");
        return 1;
    }
    if (message.empty()) {
        switch (code) {
            case VBOX_E_INVALID_OBJECT_STATE:
                message = "The machine '" + subject +
                          "' is already locked by a session (or being locked or unlocked)";
                break;
            case VBOX_E_OBJECT_NOT_FOUND:
                message = "Could not find a registered machine named '" + subject + "'";
                break;
            case VBOX_E_FILE_ERROR:
                message =
                    "Could not find file for the medium '" + subject + "' (VERR_FILE_NOT_FOUND)";
                break;
            case RPC_S_SERVER_UNAVAILABLE:
                message = "The RPC server is unavailable.";
                break;
            default:
                message = "The operation failed";
        }
    }
    ComError e{code, message, "", "", ""};
    interface_of(command, e.component, e.interface);
    err(format_com_error(e));
    return 1;
}

// The order counts: an unreachable service comes before the fail rules, and a fail rule before the
// command it may replace.
int run(Context& ctx) {
    if (ctx.args.empty())
        throw SyntaxError{"No command given. Usage: VBoxManage [-q] <command> [<options>]"};
    // Only the version is VBoxManage's own; everything else needs the
    // service.
    if (ctx.args[0] != "--version" && service_down(ctx.home)) {
        err(kServiceDownText);
        return 1;
    }
    // Without fail rules the call does not take the registry lock here.
    if (!ctx.faults.fails.empty()) {
        FailRule rule;
        bool hit;
        {
            Registry lock(ctx.home);  // the counts in the faults file change under the lock
            hit = take_failure(ctx.home, ctx.args, rule);
        }
        // The lock has been released by the end of the inner block. apply_failure may wait for
        // minutes, and other calls need the registry meanwhile.
        if (hit) {
            int status = apply_failure(ctx, rule);
            if (status >= 0) return status;
        }
    }
    for (const Entry& e : kCommands) {
        if (ctx.args[0] != e.name) continue;
        // Every command but the version reaches VirtualBox's service.
        if (e.run != cmd_version) svc_log(ctx.home, now_epoch(), ctx.version, ctx.host, "");
        return e.run(ctx);
    }
    throw SyntaxError{"Invalid command '" + ctx.args[0] + "'"};
}

// Turns every failure into text and an exit status: 2 for a syntax error, its own status for a
// PrintedFailure, and 1 for the others. Only a PrintedFailure prints through out instead of err.
int run_guarded(Context& ctx) {
    try {
        return run(ctx);
    } catch (const ComError& e) {
        err(format_com_error(e));
        return 1;
    } catch (const SyntaxError& e) {
        err("VBoxManage: error: " + e.message + "\n");
        return 2;
    } catch (const PlainError& e) {
        err("VBoxManage: error: " + e.message + "\n");
        return 1;
    } catch (const PrintedFailure& e) {
        out(e.text);
        return e.exit_status;
    } catch (const std::exception& e) {
        err(std::string("VBoxManage: error: ") + e.what() + "\n");
        return 1;
    }
}

// A call is logged as it begins too, so that a watcher can act while a
// long one runs.
void record_start(const Home& home, double started, const std::vector<std::string>& all) {
    // The second field is the process id, where the record of the call's end has the exit status.
    std::vector<std::string> fields = {strformat("%.6f", started), strformat("%d", getpid())};
    fields.insert(fields.end(), all.begin(), all.end());
    std::string line;
    put_record(line, fields);
    append_file(home.started_log(), line);
}

}  // namespace

int main(int argc, char** argv) {
    if (base_name(argv[0]) == "VBoxHeadless") {
        // The bound i + 1 < argc makes sure that a name follows "--startvm"; without one the
        // result is 2.
        for (int i = 1; i + 1 < argc; ++i)
            if (std::string(argv[i]) == "--startvm") return vm_process_main(argv[i + 1]);
        return 2;
    }
    // With SIGPIPE ignored, a reader that closes the pipe early makes a write fail but does not
    // end the process before its end is recorded.
    signal(SIGPIPE, SIG_IGN);
    double started = now_epoch();
    std::vector<std::string> all(argv + 1, argv + argc);
    size_t first = 0;
    // Skips the global options in front of the command. The two password options take a value and
    // so count for two words: "-q list vms" leaves first at 1.
    while (first < all.size()) {
        const std::string& a = all[first];
        if (a == "-q" || a == "--nologo" || a == "-nologo") {
            ++first;
        } else if (a == "--settingspw" || a == "--settingspwfile") {
            first += 2;
        } else {
            break;
        }
    }
    Context ctx;
    ctx.home = Home::find();
    // Set before any command runs, since record_killed_call takes no arguments and finds the call
    // only here.
    this_call = {&ctx.home, started, &all};
    record_start(ctx.home, started, all);
    // first can lie one past the end when a password option is the last word, so it is brought
    // back to the size. args is then empty, and run reports that no command was given.
    ctx.args.assign(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
    ctx.faults = Faults::load(ctx.home);
    // The version and the host both come from the fault settings, and the language depends on the
    // version, so these lines must keep their order.
    ctx.version = version_of(ctx.faults);
    ctx.host = played_host(ctx.faults);
    choose_language(ctx.home, ctx.version);
    ctx.exe_dir = dir_name(self_exe_path());
    int status;
    // Looks at all the arguments, global options too. If they cannot be converted, no command runs
    // and the call ends with a status of its own.
    if (!arguments_convertible(all, !ctx.faults.ctype_ascii && locale_is_utf8())) {
        err(kConversionFailed);
        status = kConversionFailedStatus;
    } else {
        status = run_guarded(ctx);
    }
    // Buffered output has to go out before die_if_cut, which may end the call. record_end comes
    // last, so that only a call that got this far records its ordinary status.
    fflush(stdout);
    die_if_cut();
    record_end(status);
    return status;
}
