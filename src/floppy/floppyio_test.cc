/*
 * Checks the mailbox by playing its other side: a test sends or receives through a FloppyIO object
 * and then compares or rewrites the raw bytes of the image in a temporary directory. The fixture's
 * helpers load and store the whole file, so a simulated peer message keeps what the object wrote
 * before. Time-outs run on a fake clock, which must be installed before the call that waits.
 * Failed calls are followed by further ones to show that an error sticks until clear().
 */
#include "floppy/floppyio.h"

#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/test_util.h"

using namespace FloppyIONS;

namespace {

// Two areas of 14335 bytes plus two control bytes: 2 * 14335 + 2 = 28672.
constexpr size_t kImage = 28672;
constexpr size_t kArea = 14335;

class FloppyTest : public ::testing::Test {
  protected:
    std::string image() const { return dir.file("floppy.img"); }
    std::string bytes() const { return hc_test::read_all(image()); }
    // Writes what the peer would: a text in `area` and its control byte.
    void peer_write(size_t area, const std::string& text, size_t control, char flag) {
        std::string b = bytes();
        // Replaces as many bytes as it inserts, so the image keeps its length and the control
        // offsets stay valid.
        b.replace(area, text.size(), text);
        b[control] = flag;
        hc_test::write_all(image(), b);
    }
    hc_test::TempDir dir;
};

TEST_F(FloppyTest, FreshImageIsZeroFilledAndPrivate) {
    // Longer than an image, so a tail of 'x' would survive past byte 28672 if opening did not
    // truncate.
    hc_test::write_all(image(), std::string(40000, 'x'));
    FloppyIO f(image().c_str(), 0);
    ASSERT_TRUE(f.ready());
    std::string b = bytes();
    // Truncated, then zeroed to exactly the image size.
    EXPECT_EQ(b, std::string(kImage, '\0'));

    FloppyIO g(dir.file("new.img").c_str(), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("new.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each side writes its own area and control byte and reads the other's.
TEST_F(FloppyTest, LayoutOfBothSides) {
    struct Case {
        int flags;
        size_t out_area, out_control, in_area, in_control;
    } cases[] = {
        {0, 0, 28670, kArea, 28671},
        {F_GUEST, kArea, 28671, 0, 28670},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FloppyIO f(image().c_str(), c.flags);
        EXPECT_EQ(f.send("abc"), 3);
        // Comparing the whole image also catches a stray write outside the area and its control
        // byte.
        std::string expect(kImage, '\0');
        expect.replace(c.out_area, 3, "abc");
        expect[c.out_control] = 1;
        EXPECT_EQ(bytes(), expect);

        peer_write(c.in_area, "hello", c.in_control, 1);
        std::string got;
        EXPECT_EQ(f.receive(&got), 5);
        EXPECT_EQ(got, "hello");
        std::string after = bytes();
        EXPECT_EQ(after[c.in_control], 0);  // acknowledged
        // No peer has taken "abc" yet, so receiving must leave the object's own output flag
        // raised.
        EXPECT_EQ(after[c.out_control], 1);
    }
}

TEST_F(FloppyTest, LongTextsAreCutToLeaveATerminator) {
    FloppyIO f(image().c_str(), 0);
    std::string big(20000, 'q');
    EXPECT_EQ(f.send(big), 14334);
    std::string b = bytes();
    EXPECT_EQ(b.substr(0, 14334), big.substr(0, 14334));
    // Offset 14334 is the last byte of the 14335-byte host area; the reader stops at this zero.
    EXPECT_EQ(b[14334], 0);

    // A guest area with no zero byte at all comes back whole.
    peer_write(kArea, std::string(kArea, 'g'), 28671, 1);
    EXPECT_EQ(f.receive(), std::string(kArea, 'g'));
    EXPECT_TRUE(f.ready());
}

TEST_F(FloppyTest, UnsyncedReceiveTakesWhateverIsThere) {
    FloppyIO f(image().c_str(), 0);
    // The old content shows that an empty message still overwrites the caller's string.
    std::string got = "stale";
    EXPECT_EQ(f.receive(&got), 0);
    EXPECT_EQ(got, "");
}

TEST_F(FloppyTest, NoCreateKeepsOrCreatesTheImage) {
    {
        // The inner scope destroys this object, so the next one opens an image left behind by an
        // earlier user.
        FloppyIO f(image().c_str(), 0);
        f.send("kept");
    }
    {
        FloppyIO f(image().c_str(), F_NOCREATE | F_NORESET);
        ASSERT_TRUE(f.ready());
        EXPECT_EQ(bytes().substr(0, 4), "kept");
    }
    // A missing file is created and zeroed despite F_NORESET.
    std::string fresh = dir.file("fresh.img");
    FloppyIO g(fresh.c_str(), F_NOCREATE | F_NORESET);
    EXPECT_TRUE(g.ready());
    EXPECT_EQ(hc_test::read_all(fresh), std::string(kImage, '\0'));
}

TEST_F(FloppyTest, OpenFailuresReportMinusThree) {
    std::string nowhere = dir.file("no/such/dir/f.img");
    struct Case {
        int flags;
        const char* text;
    } cases[] = {
        {0, "Error while creating floppy I/O file!"},
        {F_NOCREATE,
         "Error while creating floppy I/O file, because it wasn't found even though F_NOCREATE "
         "was specified!"},
    };
    for (const Case& c : cases) {
        FloppyIO f(nowhere.c_str(), c.flags);
        EXPECT_FALSE(f.ready());
        EXPECT_EQ(f.error_code, -3);
        EXPECT_EQ(f.error_text, c.text);
        // Unusable until cleared, and each refusal nests the older errors.
        EXPECT_EQ(f.send("x"), -4);
        EXPECT_EQ(f.error_text, std::string("Stream is not ready! (") + c.text + ")");
        std::string s;
        EXPECT_EQ(f.receive(&s), -4);
    }
}

TEST_F(FloppyTest, SyncedSendTimesOutAfterFiveToSixSeconds) {
    // The bounds must hold from a whole second and from 0.99 into one, so up to a second of
    // overshoot is accepted.
    for (double start : {1.7e9, 1.7e9 + 0.99}) {
        hc_test::FakeClock clock(start);
        hc_test::ScopedClock use(&clock);
        FloppyIO f(image().c_str(), F_SYNCED);
        EXPECT_EQ(f.send("ping"), -2);
        double waited = clock.now() - start;
        EXPECT_GE(waited, 5.0);
        EXPECT_LE(waited, 6.0);
        for (double s : clock.sleeps) EXPECT_DOUBLE_EQ(s, 0.25);
        EXPECT_EQ(f.error_text, "Timed-out while waiting for sync!");
        EXPECT_EQ(f.send("again"), -4);
        f.clear();
        EXPECT_TRUE(f.ready());
        EXPECT_EQ(f.error_text, "");
    }
}

TEST_F(FloppyTest, SyncedReceiveWaitsForTheControlByte) {
    hc_test::FakeClock clock;
    hc_test::ScopedClock use(&clock);
    FloppyIO f(image().c_str(), F_SYNCED);
    std::string got;
    // The control byte is still 0 in the fresh image, so this wait runs out on the fake clock.
    EXPECT_EQ(f.receive(&got), -2);
    f.clear();
    peer_write(kArea, "ready", 28671, 1);
    // Drops the sleeps of the timed-out call; an empty list afterwards proves that the raised byte
    // was seen on the first poll.
    clock.sleeps.clear();
    EXPECT_EQ(f.receive(&got), 5);
    EXPECT_EQ(got, "ready");
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(FloppyTest, ThrowModeRaisesTheNewestMessage) {
    FloppyIO f(image().c_str(), F_THROW);
    f.error_code = -9;  // as if an earlier error had been recorded
    f.error_text = "earlier";
    try {
        f.send("x");
        FAIL() << "no exception";
    } catch (const FloppyIOException& e) {
        EXPECT_STREQ(e.what(), "Stream is not ready!. Error code = -4");
        EXPECT_EQ(e.error_code, -4);
        EXPECT_EQ(e.message, "Stream is not ready!");
    }
    // The exception carries the newest message alone, while error_text keeps the older one nested.
    EXPECT_EQ(f.error_text, "Stream is not ready! (earlier)");
    EXPECT_EQ(__FloppyIOExceptionSingleton.error_code, -4);

    std::string nowhere = dir.file("no/dir/f.img");
    EXPECT_THROW(FloppyIO(nowhere.c_str(), F_THROW | F_NOCREATE), FloppyIOException);
}

TEST_F(FloppyTest, CutShortImageIsAStreamFailure) {
    FloppyIO f(image().c_str(), F_NOCREATE | F_NORESET);
    // The input area starts at offset 14335, far past these 4 bytes, so the read meets the end of
    // the file and comes back short.
    hc_test::write_all(image(), "tiny");  // the peer truncated the image
    std::string got;
    EXPECT_EQ(f.receive(&got), -1);
    EXPECT_EQ(f.error_text, "I/O Stream reported no-good state while receiving!");
}

}  // namespace
