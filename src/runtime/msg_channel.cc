#include "runtime/msg_channel.h"

#include <string.h>

namespace {

// The flag is written last by the writer and cleared last by the reader;
// acquire and release keep the text on the right side of it.
bool flag_set(const char* flag) {
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}
void set_flag(char* flag, char value) {
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

void put_text(char* text, const char* msg) {
    size_t n = msg ? strnlen(msg, MSG_CHANNEL_TEXT_MAX) : 0;
    if (n) memcpy(text, msg, n);
    text[n] = 0;
}

}  // namespace

bool MSG_CHANNEL::get_msg(char* msg) {
    if (!flag_set(&buf[0])) return false;
    // Never past the channel, terminated or not.
    size_t n = strnlen(buf + 1, MSG_CHANNEL_TEXT_MAX);
    memcpy(msg, buf + 1, n);
    msg[n] = 0;
    set_flag(&buf[0], 0);
    return true;
}

bool MSG_CHANNEL::send_msg(const char* msg) {
    if (flag_set(&buf[0])) return false;
    put_text(buf + 1, msg);
    set_flag(&buf[0], 1);
    return true;
}

void MSG_CHANNEL::send_msg_overwrite(const char* msg) {
    put_text(buf + 1, msg);
    set_flag(&buf[0], 1);
}

bool MSG_CHANNEL::has_msg() const {
    return flag_set(&buf[0]);
}
