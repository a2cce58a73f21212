// The client's side of the channels while a task runs: it starts the task
// in the slot, and ten times a second takes the task's status, graphics and
// trickle-up messages, answers upload requests, sends a heartbeat every
// second and the control requests as the script makes them due (at their
// time or on their event), and checks whether the task has ended. Between
// runs it keeps the script going.
#ifndef HC_TOOLS_CLIENT_SIM_CHANNEL_LOOP_H
#define HC_TOOLS_CLIENT_SIM_CHANNEL_LOOP_H

#include <signal.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "event_log.h"
#include "log_line_times.h"
#include "event_trigger.h"
#include "progress_line.h"
#include "initdata/app_init_data.h"
#include "sim_options.h"
#include "slot_setup.h"
#include "uploads.h"

namespace client_sim {

class ChannelLoop {
  public:
    // Why the simulator stopped serving before the task ended.
    // kEventMissed: a request's event did not come by the event deadline.
    enum class Stop { kNone, kTimeout, kInterrupted, kEventMissed };

    struct RunResult {
        int spawn_error = 0;  // errno value: the task did not start
        int wait_status = 0;  // raw, when it ran to its end
        Stop stop = Stop::kNone;
        bool killed = false;  // by the simulator, after `stop`
    };

    // `options.script` is consumed as actions come due; `init_data` is what
    // the slot's init_data.xml holds (reread actions change it);
    // `interrupted` counts the signals the simulator's handler received.
    ChannelLoop(SimOptions& options, const std::string& slot, SharedBlock& block,
                APP_INIT_DATA& init_data, EventLog& log, ProgressLine& progress,
                const volatile sig_atomic_t* interrupted);

    // Starts the task and serves it until it ends. When the simulator must
    // stop (timeout, interruption) the task is asked to quit and killed when
    // it has not ended after the grace period (at once on a second
    // interruption).
    RunResult run_task(int run);
    // Waits `seconds` between runs: kNone when the time has passed.
    Stop wait(double seconds, int run);

    // Logs "event-missed" for each request still waiting for its event.
    void log_missed_events();

    const TaskStatus& last_status() const { return status_; }
    // The job's elapsed time at its last checkpoint (init data's starting
    // elapsed time when there was none yet).
    double checkpoint_elapsed() const { return checkpoint_elapsed_; }
    // Every upload answered, in order, over all runs.
    const std::vector<UploadAnswer>& uploads() const { return uploads_; }
    // When each task log line appeared (followed only for a timeline).
    const std::vector<double>& log_line_times() const { return log_lines_.times(); }

  private:
    // One pass of 0.1 s: the script, and with a task the channels.
    void step(int run, bool task_running);
    Stop should_stop() const;
    void log_stop(Stop stop);
    void run_script(bool task_running);
    // Reads every watched source to its end and logs the events seen; the
    // requests they make due are carried out on the next step.
    void catch_up_events();
    void perform(const ScriptAction& action, bool task_running);
    bool request_waits() const;
    void send_heartbeat(bool force);
    void send_queued();
    void take_messages();
    void handle_trickle_up_notice(const std::string& msg);
    void show_progress(int run, const std::string& state);
    void kill_task(pid_t pid);

    SimOptions& options_;
    std::string slot_;
    SharedBlock& block_;
    APP_INIT_DATA& init_data_;
    EventLog& log_;
    ProgressLine& progress_;
    const volatile sig_atomic_t* interrupted_;

    struct EventAction {
        ScriptAction action;
        std::unique_ptr<TriggerWatch> watch;
        bool seen_logged = false;
    };
    std::vector<EventAction> event_actions_;  // waiting for their events

    std::deque<std::string> controls_;  // waiting for an empty control channel
    std::string awaiting_take_;         // sent, still in the control channel
    bool upload_notice_pending_ = false;
    std::vector<UploadAnswer> uploads_;
    LogLineTimes log_lines_;
    bool heartbeats_stopped_ = false;
    bool network_suspended_ = false;
    bool suspended_ = false;
    std::string last_heartbeat_;
    double next_heartbeat_ = 0;

    TaskStatus status_;
    bool status_this_run_ = false;
    double run_start_ = 0;
    double run_elapsed_base_ = 0;
    double checkpoint_elapsed_ = 0;
};

}  // namespace client_sim

#endif
