/*
 * Plays both sides of a mailbox in one process to check the full flag, the limits on text length
 * and the place of each tested channel in the shared block.
 */
#include "runtime/msg_channel.h"

#include <string.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "runtime/app_client_shm.h"

namespace {

// Exactly 1024 bytes on the heap, so a read past the channel is caught by
// the address sanitizer.
std::unique_ptr<MSG_CHANNEL> channel() {
    std::unique_ptr<MSG_CHANNEL> c(new MSG_CHANNEL);
    // Plain `new` leaves the array uninitialised; zeroing it makes the channel empty.
    memset(c->buf, 0, sizeof c->buf);
    return c;
}

TEST(MsgChannel, OneMessageAtATime) {
    auto c = channel();
    char buf[MSG_CHANNEL_SIZE];
    EXPECT_FALSE(c->get_msg(buf));
    EXPECT_TRUE(c->send_msg("<heartbeat/>"));
    EXPECT_TRUE(c->has_msg());
    EXPECT_FALSE(c->send_msg("<second/>"));  // dropped: the first is not taken
    ASSERT_TRUE(c->get_msg(buf));
    EXPECT_STREQ(buf, "<heartbeat/>");
    EXPECT_FALSE(c->has_msg());
    EXPECT_FALSE(c->get_msg(buf));
    c->send_msg("<a/>");
    // The flag is still set here, so send_msg would have dropped this text.
    c->send_msg_overwrite("<b/>");
    ASSERT_TRUE(c->get_msg(buf));
    EXPECT_STREQ(buf, "<b/>");
}

TEST(MsgChannel, LongTextsAreCutAndUnterminatedOnesReadInBounds) {
    auto c = channel();
    char buf[MSG_CHANNEL_SIZE];
    std::string long_text(5000, 'x');
    ASSERT_TRUE(c->send_msg(long_text.c_str()));
    ASSERT_TRUE(c->get_msg(buf));
    // 1022 characters remain of 5000: the 1024 bytes less the flag and the NUL.
    EXPECT_EQ(std::string(buf), std::string(MSG_CHANNEL_TEXT_MAX, 'x'));

    // What another process left: the flag and 1023 bytes without a NUL.
    memset(c->buf, 'y', sizeof c->buf);
    // The fill also made the flag non-zero, so a message seems to wait. The length scan stops at
    // 1022 characters, before the last byte of the channel.
    ASSERT_TRUE(c->get_msg(buf));
    EXPECT_EQ(strlen(buf), static_cast<size_t>(MSG_CHANNEL_TEXT_MAX));
    EXPECT_FALSE(c->has_msg());
}

TEST(AppClientShm, ChannelsLieAtTheirOffsetsAndResetClearsThem) {
    std::unique_ptr<SHARED_MEM> m(new SHARED_MEM);
    const char* base = reinterpret_cast<const char*>(m.get());
    EXPECT_EQ(reinterpret_cast<const char*>(&m->control_request) - base, 0);
    // The fourth channel, after three of 1024 bytes. The client is another process and relies on
    // the same offsets.
    EXPECT_EQ(reinterpret_cast<const char*>(&m->graphics_reply) - base, 3072);
    EXPECT_EQ(reinterpret_cast<const char*>(&m->heartbeat) - base, 4096);
    EXPECT_EQ(reinterpret_cast<const char*>(&m->app_status) - base, 5120);
    EXPECT_EQ(reinterpret_cast<const char*>(&m->trickle_up) - base, 6144);
    EXPECT_EQ(reinterpret_cast<const char*>(&m->trickle_down) - base, 7168);
    APP_CLIENT_SHM holder;
    holder.shm = m.get();
    // Every byte starts non-zero, so the loop below proves that the texts are cleared along with
    // the flags.
    memset(m.get(), 0xff, sizeof *m);
    holder.reset_msgs();
    for (size_t i = 0; i < sizeof *m; i++) ASSERT_EQ(base[i], 0) << i;
}

}  // namespace
