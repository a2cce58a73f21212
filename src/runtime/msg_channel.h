// One mailbox of the block shared with the client: a full flag and a
// NUL-terminated text. Whoever finds the flag clear may write a message and
// then set it; whoever finds it set may read the message and then clear it.
// The other side is another process, so nothing read here is trusted to be
// terminated.
#ifndef HC_RUNTIME_MSG_CHANNEL_H
#define HC_RUNTIME_MSG_CHANNEL_H

constexpr int MSG_CHANNEL_SIZE = 1024;
// The longest text a channel carries.
constexpr int MSG_CHANNEL_TEXT_MAX = MSG_CHANNEL_SIZE - 2;

struct MSG_CHANNEL {
    char buf[MSG_CHANNEL_SIZE];  // [0] full flag, [1..] the text

    // When a message waits: copies it into `msg` (at least 1023 bytes; at
    // most 1022 characters and a NUL), clears the flag, returns true.
    bool get_msg(char* msg);
    // When the channel is empty: copies `msg` (cut to 1022 characters) and
    // sets the flag, returns true; otherwise the text is dropped.
    bool send_msg(const char* msg);
    // Copies and sets the flag whatever the state.
    void send_msg_overwrite(const char* msg);
    // Whether a message waits to be taken.
    bool has_msg() const;
};

static_assert(sizeof(MSG_CHANNEL) == MSG_CHANNEL_SIZE, "a channel is 1024 bytes");

#endif
