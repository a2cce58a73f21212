/*
 * Plays the client for one slot: starts the task, trades messages with it through shared memory
 * and decides when it must stop. run_task() loops over an exit check, a stop check and step(),
 * which carries out script actions that came due, sends what is waiting and then reads what the
 * task sent. Scripted requests go through a queue: perform() adds them and send_queued() moves one
 * a pass into the control channel. wait() runs the same script between runs without touching the
 * channels, so requests due then reach the next run. Stopped heartbeats, network suspension,
 * queued requests and the last status outlive a run.
 */
#include "channel_loop.h"

#include <string.h>
#include <sys/wait.h>

#include "init_settings.h"
#include "support/clock.h"
#include "support/proc_util.h"
#include "support/subprocess.h"
#include "uploads.h"

namespace client_sim {

namespace {

// Sleep between passes, so a time limit or a due action is noticed up to about this much late.
constexpr double kStep = 0.1;
constexpr double kHeartbeatPeriod = 1.0;
// A task killed with SIGKILL is gone at once; this only bounds the reaping.
constexpr double kReapTimeout = 10.0;

}  // namespace

// Splits the script in two: actions on events move into event_actions_, each with a watch of its
// own, while the timed ones stay in options.script for run_script(). The reference arguments must
// outlive this object.
ChannelLoop::ChannelLoop(SimOptions& options, const std::string& slot, SharedBlock& block,
                         APP_INIT_DATA& init_data, EventLog& log, ProgressLine& progress,
                         const volatile sig_atomic_t* interrupted)
    : options_(options),
      slot_(slot),
      block_(block),
      init_data_(init_data),
      log_(log),
      progress_(progress),
      interrupted_(interrupted),
      log_lines_(slot + "/stderr.txt"),
      checkpoint_elapsed_(init_data.starting_elapsed_time) {
    TriggerSources sources{slot, TriggerSources::default_vbox_home(), log.path()};
    for (ScriptAction& a : options_.script.take_event_actions()) {
        EventAction e;
        // The watch is made from a.trigger, so this must come before `a` is moved from.
        e.watch.reset(new TriggerWatch(a.trigger, sources));
        e.action = std::move(a);
        event_actions_.push_back(std::move(e));
    }
}

// Notes do not count: they only log, so a note whose event never comes must not stop the simulator
// at the event deadline.
bool ChannelLoop::request_waits() const {
    for (const EventAction& e : event_actions_) {
        if (e.action.kind != ScriptAction::kNote) return true;
    }
    return false;
}

void ChannelLoop::log_missed_events() {
    for (const EventAction& e : event_actions_) {
        if (e.action.kind == ScriptAction::kNote) continue;
        log_.add("event-missed", e.action.message + " " + describe_trigger(e.action.trigger));
    }
    // With the list empty request_waits() turns false, so should_stop() cannot report the same
    // missed events again. Notes still waiting are dropped too.
    event_actions_.clear();
}

// The order is the priority when several reasons hold at once. A timeout of 0 or less means no
// limit.
ChannelLoop::Stop ChannelLoop::should_stop() const {
    if (interrupted_ && *interrupted_) return Stop::kInterrupted;
    if (options_.timeout > 0 && log_.elapsed() >= options_.timeout) return Stop::kTimeout;
    if (log_.elapsed() >= options_.event_deadline && request_waits()) return Stop::kEventMissed;
    return Stop::kNone;
}

void ChannelLoop::log_stop(Stop stop) {
    if (stop == Stop::kEventMissed) {
        log_missed_events();
    } else {
        log_.add(stop == Stop::kTimeout ? "timeout" : "interrupted");
    }
}

ChannelLoop::RunResult ChannelLoop::run_task(int run) {
    RunResult result;
    // The former run's state is dropped before the new task exists. controls_ and status_ are
    // kept: requests that came due between runs go to this task, and last_status() still has an
    // answer.
    block_.reset();
    awaiting_take_.clear();
    status_this_run_ = false;
    suspended_ = false;
    run_elapsed_base_ = init_data_.starting_elapsed_time;
    checkpoint_elapsed_ = run_elapsed_base_;

    hc::SubprocessOptions spawn;
    spawn.cwd = slot_;
    // A Ctrl-C at the terminal must reach only the simulator, which asks the
    // task to quit; signalled directly, the task could not stop its VM.
    spawn.new_process_group = true;
    pid_t pid = 0;
    result.spawn_error = hc::spawn_subprocess(options_.command, spawn, &pid);
    if (result.spawn_error) {
        log_.add("task-start-failed", options_.command[0] + ": " + strerror(result.spawn_error));
        return result;
    }
    run_start_ = hc::clock().now();
    log_.add("task-start", "run=" + std::to_string(run) + " pid=" + std::to_string(pid));
    // Forced, because next_heartbeat_ may still lie ahead from the run before.
    send_heartbeat(true);

    double kill_at = 0;  // while stopping: when the grace period ends
    for (;;) {
        int status = 0;
        // With a timeout of 0 this only looks: 0 means still running, 1 that `status` was filled
        // in. Other results also end the loop, but leave wait_status at 0.
        int w = hc::wait_subprocess(pid, 0, &status);
        if (w != 0) {
            // Whatever the task sent just before it ended.
            take_messages();
            result.wait_status = w == 1 ? status : 0;
            break;
        }
        // The first reason to stop is kept; later passes only wait for the task to end or for
        // kill_at.
        if (result.stop == Stop::kNone) {
            result.stop = should_stop();
            if (result.stop != Stop::kNone) {
                log_stop(result.stop);
                // A task asked to quit can stop its VM; a killed one cannot.
                kill_at = hc::clock().now() + options_.quit_grace;
                // With a grace of 0, kill_at is already reached, so the check below kills in this
                // same pass and no quit is sent. With 0.5 the task is served for about half a
                // second more.
                if (options_.quit_grace > 0) {
                    block_.shm()->control_request.send_msg_overwrite("<quit/>");
                    log_.add("control-sent", "<quit/>");
                }
            }
        }
        // Comes after the exit check, so a task that ended within the grace period is reported
        // with its own status and not as killed.
        if (result.stop != Stop::kNone &&
            (hc::clock().now() >= kill_at || (interrupted_ && *interrupted_ > 1))) {
            kill_task(pid);
            result.killed = true;
            break;
        }
        step(run, true);
        hc::clock().sleep(kStep);
    }
    // What the task did last (a call's end record, its last log lines) may
    // land after the last look: every source is read to its end before the
    // simulator writes the run's ending.
    catch_up_events();
    progress_.clear();
    return result;
}

void ChannelLoop::catch_up_events() {
    double now = log_.elapsed();
    for (EventAction& e : event_actions_) {
        e.watch->poll(now);
        // seen_logged is shared with run_script(), so an event is logged once whichever of the two
        // notices it first.
        if (e.watch->seen() && !e.seen_logged) {
            log_.add("event-seen", describe_trigger(e.action.trigger));
            e.seen_logged = true;
        }
    }
}

ChannelLoop::Stop ChannelLoop::wait(double seconds, int run) {
    double until = log_.elapsed() + seconds;
    while (log_.elapsed() < until) {
        Stop stop = should_stop();
        if (stop != Stop::kNone) {
            log_stop(stop);
            return stop;
        }
        step(run, false);
        double left = until - log_.elapsed();
        // Sleeps no longer than what is left: a wait of 0.25 s sleeps about 0.1, 0.1 and 0.05. The
        // floor of 0 covers a step() that ran past `until`.
        hc::clock().sleep(left < kStep ? (left > 0 ? left : 0) : kStep);
    }
    return Stop::kNone;
}

void ChannelLoop::kill_task(pid_t pid) {
    kill_program(pid);
    int status = 0;
    // Reaps the task so that no zombie stays behind. Its status is dropped: a killed run is told
    // by RunResult::killed.
    hc::wait_subprocess(pid, kReapTimeout, &status);
    log_.add("task-killed", "pid=" + std::to_string(pid));
}

void ChannelLoop::step(int run, bool task_running) {
    // The script goes first, so a request due now can be sent in this same pass.
    run_script(task_running);
    if (!options_.timeline.empty()) log_lines_.poll(log_.elapsed());
    if (task_running) {
        send_heartbeat(false);
        send_queued();
        take_messages();
        std::string state = suspended_ ? "suspended" : status_this_run_ ? "running" : "starting";
        show_progress(run, state);
    } else {
        show_progress(run, "waiting to restart");
    }
}

void ChannelLoop::run_script(bool task_running) {
    for (const ScriptAction& a : options_.script.take_due(log_.elapsed())) {
        perform(a, task_running);
    }
    double now = log_.elapsed();
    for (size_t i = 0; i < event_actions_.size();) {
        EventAction& e = event_actions_[i];
        bool due = e.watch->poll(now);
        // An event can be seen before its action is due: with a trigger like `event+0.3:` it is
        // logged now and the action follows 0.3 s later.
        if (e.watch->seen() && !e.seen_logged) {
            log_.add("event-seen", describe_trigger(e.action.trigger));
            e.seen_logged = true;
        }
        if (!due) {
            i++;
            continue;
        }
        // Copied because erase() ends the life of what `e` refers to. `i` stays put, as the next
        // entry moves into its place.
        ScriptAction a = e.action;
        event_actions_.erase(event_actions_.begin() + static_cast<long>(i));
        perform(a, task_running);
    }
}

void ChannelLoop::perform(const ScriptAction& a, bool task_running) {
    switch (a.kind) {
        case ScriptAction::kControl:
            if (!a.settings.empty()) {
                std::string changed;
                for (const auto& s : a.settings) {
                    std::string error;
                    // Checked when the options were read.
                    if (apply_init_setting(init_data_, s.first, s.second, error)) {
                        changed += (changed.empty() ? "" : " ") + s.first + "=" + s.second;
                    }
                }
                // Written before the request is queued, so the new values are in the file by the
                // time the task is told to reread it.
                int rc = write_slot_init_data(slot_, init_data_);
                log_.add(rc ? "init-data-failed" : "init-data-rewritten",
                         rc ? std::to_string(rc) : changed);
            }
            controls_.push_back(a.message);
            break;
        case ScriptAction::kStopHeartbeats:
            // Nothing sets this back, so heartbeats stay off in later runs as well.
            heartbeats_stopped_ = true;
            log_.add("heartbeats-stopped");
            break;
        case ScriptAction::kSuspendNetwork:
        case ScriptAction::kResumeNetwork:
            network_suspended_ = a.kind == ScriptAction::kSuspendNetwork;
            // Tells the task at once instead of at the next period. Between runs the flag is
            // enough, as the next run's first heartbeat carries it.
            if (task_running) send_heartbeat(true);
            break;
        case ScriptAction::kDie:
            log_.add("die", "the simulator ends abruptly; the task is left running");
            progress_.clear();
            // SIGKILL cannot be caught, so no destructor runs; the log entry and the clearing must
            // come before it.
            raise(SIGKILL);
            break;
        case ScriptAction::kNote:
            break;
    }
}

void ChannelLoop::send_heartbeat(bool force) {
    double now = hc::clock().now();
    // `force` skips the period but not a stop of the heartbeats.
    if (heartbeats_stopped_ || (!force && now < next_heartbeat_)) return;
    std::string msg = "<heartbeat/>\n";
    if (network_suspended_) msg += "<suspend_network>1</suspend_network>\n";
    // The newest heartbeat replaces one the task has not taken yet.
    block_.shm()->heartbeat.send_msg_overwrite(msg.c_str());
    next_heartbeat_ = now + kHeartbeatPeriod;
    // Logged only when the text changes, as when the network is suspended or resumed; the repeats
    // would fill the log.
    if (msg != last_heartbeat_) {
        log_.add("heartbeat", msg);
        last_heartbeat_ = msg;
    }
}

void ChannelLoop::send_queued() {
    SHARED_MEM* shm = block_.shm();
    // send_msg() fails while the channel still holds a message, and the request then stays queued
    // for a later pass.
    if (!controls_.empty() && shm->control_request.send_msg(controls_.front().c_str())) {
        const std::string& msg = controls_.front();
        if (msg == "<suspend/>") suspended_ = true;
        if (msg == "<resume/>") suspended_ = false;
        log_.add("control-sent", msg);
        awaiting_take_ = msg;
        // `msg` refers to the front entry, so the pop comes last.
        controls_.pop_front();
    }
    if (upload_notice_pending_ && shm->trickle_down.send_msg("<upload_file_status/>")) {
        log_.add("trickle-down-sent", "<upload_file_status/>");
        upload_notice_pending_ = false;
    }
}

void ChannelLoop::take_messages() {
    SHARED_MEM* shm = block_.shm();
    char msg[MSG_CHANNEL_SIZE];
    // The task has the request once it emptied the channel.
    if (!awaiting_take_.empty() && !shm->control_request.has_msg()) {
        log_.add("control-taken", awaiting_take_);
        awaiting_take_.clear();
    }
    if (shm->app_status.get_msg(msg)) {
        log_.add("status", msg);
        TaskStatus s;
        if (parse_status_message(msg, s)) {
            // Statuses repeat the last checkpoint, so only a changed value marks a new one, and a
            // run's first status never counts. With a base of 100 s and checkpoint CPU times 2.5,
            // 2.5 and 4.0, the third arriving 20 s into the run, checkpoint_elapsed_ becomes 120.
            bool checkpointed =
                !status_.valid || s.checkpoint_cpu_time != status_.checkpoint_cpu_time;
            if (checkpointed && status_this_run_) {
                checkpoint_elapsed_ = run_elapsed_base_ + (hc::clock().now() - run_start_);
            }
            status_ = s;
            status_this_run_ = true;
        }
    }
    if (shm->graphics_reply.get_msg(msg)) log_.add("graphics", msg);
    if (shm->trickle_up.get_msg(msg)) {
        log_.add("trickle-up-notice", msg);
        handle_trickle_up_notice(msg);
    }
}

void ChannelLoop::handle_trickle_up_notice(const std::string& msg) {
    // The notice only says that something is there; the content is read from the slot. One notice
    // may carry both tags, so both are looked for.
    if (msg.find("<have_new_trickle_up/>") != std::string::npos) {
        std::string text;
        if (take_trickle_up(slot_, text)) {
            log_.add("trickle-up", text);
        } else {
            log_.add("trickle-up-missing");
        }
    }
    if (msg.find("<have_new_upload_file/>") != std::string::npos) {
        for (const UploadAnswer& a : answer_upload_requests(slot_, options_.uploads)) {
            if (a.answered) {
                log_.add("upload", a.name + " status=" + std::to_string(a.status));
                upload_notice_pending_ = true;
                uploads_.push_back(a);
            } else {
                log_.add("upload-unanswered", a.name);
            }
        }
    }
}

void ChannelLoop::show_progress(int run, const std::string& state) {
    std::string s = heartbeats_stopped_ ? state + ", no heartbeats" : state;
    // status_ is not cleared between runs, so a restarted task shows the former run's figures
    // until it reports.
    progress_.show(progress_text(status_, log_.elapsed(), run, s));
}

}  // namespace client_sim
