// kavri-client-sim: runs a task in a slot directory the way the client
// does, for tests, demos and project developers trying a job locally.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "channel_loop.h"
#include "event_log.h"
#include "init_settings.h"
#include "progress_line.h"
#include "restart_policy.h"
#include "sim_options.h"
#include "slot_setup.h"
#include "timeline_data.h"
#include "timeline_page.h"
#include "uploads.h"
#include "support/clock.h"
#include "support/file_util.h"
#include "support/filesys.h"

using namespace client_sim;

namespace {

// How often a signal asked the simulator to stop, counted up to 2. The handler writes it while
// ordinary code reads it, hence the type; ChannelLoop gets its address.
volatile sig_atomic_t interrupted = 0;

// Does nothing but store to the flag, since a signal can arrive in the middle of any other code.
// The cap keeps a first request distinct from a repeated one without counting on.
void on_interrupt(int) {
    if (interrupted < 2) interrupted = interrupted + 1;
}

void install_interrupt_handlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    // The flags stay 0 from the memset: without SA_RESTART a blocking call ends with EINTR instead
    // of resuming, so the flag can be looked at soon after a signal.
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

const char* kProgram = "kavri-client-sim";

// Returns the exit code so that a caller can report and leave in one statement. It is not 0, which
// is how main tells that prepare failed.
int fail(const std::string& message) {
    fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kExitSimulatorFailed;
}

// The slot, its neighbours and the files the task finds there before its
// first start. 0, or an error already written to standard error.
int prepare(SimOptions& o, const std::string& slot, EventLog& log) {
    APP_INIT_DATA& aid = o.init_data;
    // Only a directory that no option has set is derived: the slot /tmp/slots/0 gives
    // /tmp/slots/project. A path that leaves no room for the closing zero is refused, because a
    // cut one would name another directory.
    if (aid.project_dir[0] == 0) {
        std::string project = parent_dir(slot) + "/project";
        if (project.size() >= sizeof aid.project_dir) return fail("slot path too long");
        snprintf(aid.project_dir, sizeof aid.project_dir, "%s", project.c_str());
    }
    if (aid.kavri_dir[0] == 0) {
        snprintf(aid.kavri_dir, sizeof aid.kavri_dir, "%s", parent_dir(slot).c_str());
    }
    if (make_dirs(aid.project_dir)) return fail(std::string("can't create ") + aid.project_dir);
    if (!o.uploads.upload_dir.empty()) {
        o.uploads.upload_dir = absolute_path(o.uploads.upload_dir);
        if (make_dirs(o.uploads.upload_dir)) return fail("can't create " + o.uploads.upload_dir);
    }
    // The first file that fails ends the preparation; those copied before it stay in the slot,
    // each with its line in the log.
    for (const std::string& file : o.copies) {
        int rc = copy_into_slot(slot, file);
        if (rc) return fail("can't copy " + file + " into the slot (" + std::to_string(rc) + ")");
        log.add("copied", file);
    }
    for (const auto& link : o.soft_links) {
        int rc = write_soft_link(slot, link.first, link.second);
        if (rc)
            return fail("can't write soft link " + link.first + " (" + std::to_string(rc) + ")");
        log.add("soft-link", link.first + " -> " + link.second);
    }
    // `aid` refers to o.init_data, so these values reach the init data file main writes before
    // each run. The key must be the one the shared block is created with, or the task would look
    // for another segment.
    if (o.own_pid_as_client_pid) aid.client_pid = static_cast<int>(getpid());
    aid.shm_key = o.shm_key;
    return 0;
}

// Meant for a real stop: kNone would also read as "interrupted", so both callers test for it
// first.
const char* stop_reason(ChannelLoop::Stop stop) {
    switch (stop) {
        case ChannelLoop::Stop::kTimeout:
            return "timed out";
        case ChannelLoop::Stop::kEventMissed:
            return "an awaited event did not come";
        default:
            return "interrupted";
    }
}

// Starts out as a failure. Only a finish file changes the code, so every other way out of the run
// loop needs to set just the outcome text.
struct Summary {
    int code = kExitSimulatorFailed;
    std::string outcome;
};

// Draws the rehearsal from the event log and the task log into `path`.
bool write_timeline(const std::string& path, const std::string& slot, const EventLog& log,
                    double start, const std::vector<double>& line_times) {
    std::string events, task_log;
    if (read_file_string(log.path().c_str(), events, 64 << 20)) return false;
    // A long task log counts by its end; a missing one leaves the list empty.
    read_file_string((slot + "/stderr.txt").c_str(), task_log, 16 << 20, true);
    std::string page = timeline_page(read_timeline(events, task_log, start, line_times), slot);
    FILE* f = kavri_fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(page.data(), 1, page.size(), f) == page.size();
    // fclose stands first so that it runs even after a short write; its own result counts because
    // buffered text may fail to reach the disk only then.
    return fclose(f) == 0 && ok;
}

// Before any status message the times and the fraction are 0. The fraction is a share of 1, so
// 0.42 prints as 42.0%. An empty `timeline` leaves its line out.
void print_summary(const Summary& s, int runs, const ChannelLoop& loop, const EventLog& log,
                   const std::string& timeline) {
    const TaskStatus& st = loop.last_status();
    printf("%s: %s\n", kProgram, s.outcome.c_str());
    char line[256];
    snprintf(line, sizeof line, "  runs %d, elapsed %.1f s, CPU %.1f s, fraction done %.1f%%", runs,
             log.elapsed(), st.current_cpu_time, st.fraction_done * 100);
    printf("%s\n", line);
    std::string uploads = upload_summary(loop.uploads());
    if (!uploads.empty()) printf("  %s\n", uploads.c_str());
    printf("  event log: %s\n", log.path().c_str());
    if (!timeline.empty()) printf("  timeline:  %s\n", timeline.c_str());
    printf("  exit code %d\n", s.code);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions o;
    std::string error;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!parse_sim_options(args, o, error)) {
        fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
        return kExitSimulatorFailed;
    }
    if (o.help) {
        fputs(sim_usage(kProgram).c_str(), stdout);
        return kExitSuccess;
    }
    // The task starts in the slot; a relative program path means from here.
    std::string& program = o.command[0];
    // There is a first word here, since parsing refuses an empty command unless help was asked
    // for, and help has returned above. `program` is a reference, so the absolute path lands in
    // o.command itself; a name without a slash is kept as given.
    if (program.find('/') != std::string::npos) program = absolute_path(program);
    install_interrupt_handlers();
    // The zero point of the event log's times. The timeline gets the same value, so that both
    // count from one moment.
    const double start = hc::clock().now();

    std::string slot = absolute_path(o.slot);
    while (slot.size() > 1 && slot.back() == '/') slot.pop_back();
    if (make_dirs(slot)) return fail("can't create the slot directory " + slot);
    EventLog log;
    std::string log_path =
        o.event_log.empty() ? parent_dir(slot) + "/events.log" : absolute_path(o.event_log);
    if (!log.open(log_path, start)) return fail("can't create the event log " + log_path);
    if (o.verbose) log.set_echo(stdout);
    log.add("slot", slot);
    if (int rc = prepare(o, slot, log)) return rc;

    SharedBlock block;
    // Created once and kept across restarts; it is released only after the last run.
    if (int rc = block.create(slot, o.shm_key)) {
        return fail("can't create the shared block (" + std::to_string(rc) + ")");
    }
    // With --verbose the events are echoed to the same standard output and would break into a line
    // that is redrawn in place.
    ProgressLine progress(stdout, o.progress && !o.verbose && isatty(STDOUT_FILENO));
    APP_INIT_DATA& aid = o.init_data;
    ChannelLoop loop(o, slot, block, aid, log, progress, &interrupted);

    Summary summary;
    int run = 0;
    for (;;) {
        run++;
        if (run > 1) {
            // Like the client, tell the new start what earlier ones did.
            if (loop.last_status().valid) aid.wu_cpu_time = loop.last_status().checkpoint_cpu_time;
            // Both times go back to the last checkpoint, not to the last report: a task that had
            // used 90 s of CPU with a checkpoint at 60 s is told 60.
            aid.starting_elapsed_time = loop.checkpoint_elapsed();
        }
        int rc = write_slot_init_data(slot, aid);
        // A finish or temporary-exit file left in the slot by an earlier run would otherwise be
        // read below as the result of this one.
        if (rc == 0) rc = remove_exit_files(slot);
        if (rc) {
            summary.outcome = "can't prepare the slot (" + std::to_string(rc) + ")";
            break;
        }
        ChannelLoop::RunResult r = loop.run_task(run);
        if (r.spawn_error) {
            summary.outcome = "can't start " + o.command[0] + ": " + strerror(r.spawn_error);
            break;
        }
        ExitFile finish = read_exit_file(slot + "/kavri_finish_called");
        ExitFile temporary = read_exit_file(slot + "/kavri_temporary_exit");
        RunOutcome out = classify_run(r.wait_status, finish, temporary);
        if (!r.killed) log.add("task-exit", out.description);
        if (is_file((slot + "/kavri_lockfile").c_str())) log.add("lockfile-left");
        // A stop is judged before the exit files, so a task that still wrote its finish file after
        // being asked to quit does not turn a timeout or an interruption into success.
        if (r.stop != ChannelLoop::Stop::kNone) {
            const char* how = r.killed ? "killed" : "asked to quit";
            summary.outcome = std::string(stop_reason(r.stop)) + "; the task was " + how;
            break;
        }
        if (out.end == RunEnd::kFinished) {
            log.add("finish-file", describe_exit_file(finish));
            summary.code = exit_code_for_finish(out.value);
            summary.outcome = "finished with status " + std::to_string(out.value);
            if (finish.has_text) summary.outcome += ": \"" + finish.text + "\"";
            break;
        }
        if (out.end == RunEnd::kCrashed) {
            // The description's first word is enough here: "status=0 finish" would give
            // "status=0".
            summary.outcome = "the task ended without a finish or temporary-exit file (" +
                              out.description.substr(0, out.description.find(' ')) + ")";
            break;
        }
        log.add("temporary-exit-file", describe_exit_file(temporary));
        // 0 means no limit. With a limit of 3 the third temporary exit ends the loop, before any
        // further wait.
        if (o.max_runs && run >= o.max_runs) {
            summary.outcome =
                "stopped: the task was started " + std::to_string(run) + " times (--max-runs)";
            log.add("run-limit", std::to_string(run));
            break;
        }
        double delay = restart_delay(out.value, o.max_restart_delay);
        char text[64];
        snprintf(text, sizeof text, "%.3f", delay);
        log.add("restart-wait", text);
        // The wait goes through the loop so that a timeout, a missed event or an interruption can
        // still end the rehearsal between runs.
        ChannelLoop::Stop stop = loop.wait(delay, run);
        if (stop != ChannelLoop::Stop::kNone) {
            summary.outcome = std::string(stop_reason(stop)) + " while waiting to restart the task";
            break;
        }
    }
    progress.clear();
    block.release();
    loop.log_missed_events();
    // Logged after the missed events and before the timeline is drawn, because write_timeline
    // reads the log back from its file and would not show later entries.
    log.add("sim-exit", "code=" + std::to_string(summary.code));
    std::string timeline;
    if (!o.timeline.empty()) {
        timeline = absolute_path(o.timeline);
        // A timeline that can't be written is reported but leaves the exit code as the run set it;
        // the emptied path keeps it out of the summary.
        if (!write_timeline(timeline, slot, log, start, loop.log_line_times())) {
            fprintf(stderr, "%s: can't write the timeline %s\n", kProgram, timeline.c_str());
            timeline.clear();
        }
    }
    print_summary(summary, run, loop, log, timeline);
    return summary.code;
}
