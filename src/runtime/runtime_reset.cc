#include "runtime/runtime_reset.h"

#include <unistd.h>

#include "runtime/graphics_reply.h"
#include "runtime/kavri_status.h"
#include "runtime/runtime_state.h"
#include "runtime/upload.h"

namespace hc {
namespace runtime {

void reset() {
    options = KAVRI_OPTIONS();
    standalone = false;
    delete app_client_shm;
    app_client_shm = nullptr;
    if (slot_lock.fd >= 0) close(slot_lock.fd);
    slot_lock.fd = -1;
    slot_lock.locked = false;
    fraction_done = -1;
    initial_wu_cpu_time = last_wu_cpu_time = last_checkpoint_cpu_time = 0;
    bytes_sent = bytes_received = 0;
    interrupt_count = running_interrupt_count = heartbeat_giveup_count = 0;
    time_until_checkpoint = 0;
    ready_to_checkpoint = false;
    app_min_checkpoint_period = 0;
    in_critical_section = 0;
    suspend_request = false;
    have_new_trickle_up = have_new_upload_file = handle_trickle_downs = false;
    have_trickle_down = true;
    want_network = have_network = false;
    timer_callback = nullptr;
    finishing = disable_timer_thread = false;
    worker_thread_exit_flag = false;
    worker_thread_exit_status = 0;
    client_pid = 0;
    fraction_done_start = 0;
    fraction_done_end = 1;
    kavri_status = KAVRI_STATUS();
    clear_upload_file_status();
    clear_graphics_reply();
}

}  // namespace runtime
}  // namespace hc
