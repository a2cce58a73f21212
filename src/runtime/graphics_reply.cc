/*
 * Passes two texts from the worker to the client over a single message channel. The setters store
 * a text under text_mutex and mark it; the timer thread sends marked texts and clears a mark only
 * after the channel has accepted the message. A text that is replaced before its turn is not sent.
 */
#include "runtime/graphics_reply.h"

#include <stdio.h>

#include <mutex>

#include "runtime/runtime_state.h"

namespace rt = hc::runtime;

namespace {

// Written by the worker, sent by the timer thread.
std::mutex text_mutex;
char web_graphics_url[256];
char remote_desktop_addr[256];
bool send_web_graphics_url = false;
bool send_remote_desktop_addr = false;

void keep(char* dst, const char* text, bool& mark) {
    if (rt::standalone) return;
    std::lock_guard<std::mutex> lock(text_mutex);
    // Both destination arrays must hold 256 bytes. A null text is stored as empty and still
    // marked, so the client receives an empty element.
    snprintf(dst, 256, "%s", text ? text : "");
    mark = true;
}

}  // namespace

void kavri_web_graphics_url(const char* url) {
    keep(web_graphics_url, url, send_web_graphics_url);
}

void kavri_remote_desktop_addr(const char* addr) {
    keep(remote_desktop_addr, addr, send_remote_desktop_addr);
}

void send_graphics_reply() {
    SHARED_MEM* shm = rt::app_client_shm ? rt::app_client_shm->shm : nullptr;
    if (!shm) return;
    std::lock_guard<std::mutex> lock(text_mutex);
    char msg[MSG_CHANNEL_SIZE];
    if (send_web_graphics_url && !shm->graphics_reply.has_msg()) {
        snprintf(msg, sizeof msg, "<web_graphics_url>%s</web_graphics_url>", web_graphics_url);
        if (shm->graphics_reply.send_msg(msg)) send_web_graphics_url = false;
    }
    // Tests the channel again, because a URL sent just above may still occupy it.
    if (send_remote_desktop_addr && !shm->graphics_reply.has_msg()) {
        snprintf(msg, sizeof msg, "<remote_desktop_addr>%s</remote_desktop_addr>",
                 remote_desktop_addr);
        if (shm->graphics_reply.send_msg(msg)) send_remote_desktop_addr = false;
    }
}

void clear_graphics_reply() {
    std::lock_guard<std::mutex> lock(text_mutex);
    web_graphics_url[0] = remote_desktop_addr[0] = 0;
    send_web_graphics_url = send_remote_desktop_addr = false;
}
