/*
 * Asking sets both flags, polling reads have_network, and finishing clears only want_network.
 */
#include "runtime/network_request.h"

#include "runtime/runtime_state.h"

namespace rt = hc::runtime;

void kavri_need_network() {
    rt::want_network = true;
    rt::have_network = true;
}

int kavri_network_poll() {
    return rt::have_network ? 1 : 0;
}

void kavri_network_done() {
    rt::want_network = false;
}
