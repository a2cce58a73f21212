// The runtime's process-wide state, shared by the task's main thread (the
// worker), the timer thread and the worker's SIGALRM handler. Whatever both
// threads touch is atomic; the options and the block's address are set once
// at start-up, before the timer thread exists.
#ifndef HC_RUNTIME_RUNTIME_STATE_H
#define HC_RUNTIME_RUNTIME_STATE_H

#include <atomic>
#include <mutex>

#include "runtime/app_client_shm.h"
#include "runtime/kavri_options.h"
#include "support/file_lock.h"

// The slot lock's file in the slot directory.
#define LOCKFILE "kavri_lockfile"

namespace hc {
namespace runtime {

extern KAVRI_OPTIONS options;
extern std::atomic<bool> standalone;
extern APP_CLIENT_SHM* app_client_shm;  // null when standalone
extern FILE_LOCK slot_lock;

// Progress and CPU time as the timer's own status message reports them.
extern std::atomic<double> fraction_done;  // -1: unknown
extern std::atomic<double> initial_wu_cpu_time;
extern std::atomic<double> last_wu_cpu_time;
extern std::atomic<double> last_checkpoint_cpu_time;
extern std::atomic<double> bytes_sent;
extern std::atomic<double> bytes_received;

// Timer ticks (0.1 s) since start-up, and those while not suspended.
extern std::atomic<int> interrupt_count;
extern std::atomic<int> running_interrupt_count;
// The tick after which a missing heartbeat means the client is gone.
extern std::atomic<int> heartbeat_giveup_count;

// Checkpoint countdown in seconds, and whether a checkpoint is due.
extern std::atomic<int> time_until_checkpoint;
extern std::atomic<bool> ready_to_checkpoint;
extern std::atomic<int> app_min_checkpoint_period;
// Nesting count of critical sections, and a suspend deferred until the
// outermost one ends.
extern std::atomic<int> in_critical_section;
extern std::atomic<bool> suspend_request;

// Notices the timer thread delivers.
extern std::atomic<bool> have_new_trickle_up;
extern std::atomic<bool> have_new_upload_file;
extern std::atomic<bool> handle_trickle_downs;
extern std::atomic<bool> have_trickle_down;
extern std::atomic<bool> want_network;
extern std::atomic<bool> have_network;
extern std::atomic<void (*)()> timer_callback;

// The finish path quiets the timer thread through these.
extern std::atomic<bool> finishing;
extern std::atomic<bool> disable_timer_thread;

// The timer thread asks the worker to end the process through these.
extern std::atomic<bool> worker_thread_exit_flag;
extern std::atomic<int> worker_thread_exit_status;

// What the timer thread needs from the init data, copied at start-up so it
// never reads the record while the worker rereads it.
extern std::atomic<int> client_pid;
extern std::atomic<double> fraction_done_start;
extern std::atomic<double> fraction_done_end;

// Serialises the timer's handling of control requests with the end of a
// critical section.
extern std::mutex mutex;

}  // namespace runtime
}  // namespace hc

#endif
