// The block of shared memory the client and the task talk through: eight
// one-message channels of 1024 bytes back to back.
#ifndef HC_RUNTIME_APP_CLIENT_SHM_H
#define HC_RUNTIME_APP_CLIENT_SHM_H

#include "runtime/msg_channel.h"

constexpr int APP_CLIENT_SHM_SIZE = 8 * MSG_CHANNEL_SIZE;

// The name of the memory-mapped file in the slot directory.
#define MMAPPED_FILE_NAME "kavri_mmap_file"

struct SHARED_MEM {
    MSG_CHANNEL control_request;  // client -> task: suspend, resume, quit...
    MSG_CHANNEL unused_1;
    MSG_CHANNEL unused_2;
    MSG_CHANNEL graphics_reply;  // task -> client: web graphics URL, remote desktop
    MSG_CHANNEL heartbeat;       // client -> task
    MSG_CHANNEL app_status;      // task -> client: CPU times, fraction done...
    MSG_CHANNEL trickle_up;      // task -> client: trickle-up and upload notices
    MSG_CHANNEL trickle_down;    // client -> task: trickle-down and upload results
};

static_assert(sizeof(SHARED_MEM) == APP_CLIENT_SHM_SIZE, "the block is 8192 bytes");

struct APP_CLIENT_SHM {
    SHARED_MEM* shm = nullptr;  // the attached block

    // Zeroes all 8192 bytes.
    void reset_msgs();
};

// Attaches the client's block: the memory-mapped file MMAPPED_FILE_NAME of
// the current directory when `shm_key` is -1, else the System V segment
// with that key. A block smaller than 8192 bytes is refused, since every
// channel must lie inside it. 0 with `*pp` set, or a negative error number.
int attach_app_client_shm(int shm_key, void** pp);

#endif
