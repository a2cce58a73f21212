#include "runtime/runtime_state.h"

namespace hc {
namespace runtime {

KAVRI_OPTIONS options;
std::atomic<bool> standalone{false};
APP_CLIENT_SHM* app_client_shm = nullptr;
FILE_LOCK slot_lock;

// -1 means that no fraction has been reported, since 0 is a valid one.
std::atomic<double> fraction_done{-1};
std::atomic<double> initial_wu_cpu_time{0};
std::atomic<double> last_wu_cpu_time{0};
std::atomic<double> last_checkpoint_cpu_time{0};
std::atomic<double> bytes_sent{0};
std::atomic<double> bytes_received{0};

std::atomic<int> interrupt_count{0};
std::atomic<int> running_interrupt_count{0};
// A value of interrupt_count, not a duration: start-up at count 40 sets it to 340.
std::atomic<int> heartbeat_giveup_count{0};

std::atomic<int> time_until_checkpoint{0};
std::atomic<bool> ready_to_checkpoint{false};
std::atomic<int> app_min_checkpoint_period{0};
std::atomic<int> in_critical_section{0};
std::atomic<bool> suspend_request{false};

std::atomic<bool> have_new_trickle_up{false};
std::atomic<bool> have_new_upload_file{false};
std::atomic<bool> handle_trickle_downs{false};
// Starts true, unlike the flags around it; reset() keeps that.
std::atomic<bool> have_trickle_down{true};
std::atomic<bool> want_network{false};
std::atomic<bool> have_network{false};
std::atomic<void (*)()> timer_callback{nullptr};

std::atomic<bool> finishing{false};
std::atomic<bool> disable_timer_thread{false};

std::atomic<bool> worker_thread_exit_flag{false};
std::atomic<int> worker_thread_exit_status{0};

std::atomic<int> client_pid{0};
std::atomic<double> fraction_done_start{0};
std::atomic<double> fraction_done_end{1};

std::mutex mutex;

}  // namespace runtime
}  // namespace hc
