/*
 * Writes real files into a temporary directory, runs kavri_parse_init_data_file on them, and
 * checks the return value, the line on standard error and the runtime copy as the two getters hand
 * it out. The runtime copy is one object for the whole process, so what one read leaves in it is
 * still there at the next. The tests use that to show that old values do not survive a new read.
 */
#include "runtime/init_data_runtime.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/error_numbers.h"
#include "testing/test_util.h"

namespace {

// Whether `err` holds a line "HH:MM:SS (<our pid>): " + message.
bool has_prefixed_line(const std::string& err, const std::string& message) {
    // The search goes by the part that is known, for pid 4242 " (4242): Can't ...", and then looks
    // back at the eight characters before it for the time.
    std::string tail = " (" + std::to_string(getpid()) + "): " + message;
    for (size_t at = err.find(tail); at != std::string::npos; at = err.find(tail, at + 1)) {
        // Below 8 there is no room for HH:MM:SS. At exactly 8 the time starts the text; further
        // on, a newline must stand before it. Testing `at > 8` first keeps at - 9 from wrapping.
        if (at < 8 || (at > 8 && err[at - 9] != '\n')) continue;
        const char* hms = err.c_str() + at - 8;
        bool ok = true;
        for (int i = 0; i < 8; i++) {
            // Positions 2 and 5 must be colons, the other six digits.
            ok = ok && (i % 3 == 2 ? hms[i] == ':' : isdigit(static_cast<unsigned char>(hms[i])));
        }
        if (ok) return true;
    }
    return false;
}

class RuntimeInitData : public ::testing::Test {
  protected:
    int reread(std::string* err) {
        ::testing::internal::CaptureStderr();
        int retval = kavri_parse_init_data_file();
        *err = ::testing::internal::GetCapturedStderr();
        return retval;
    }

    // Members are destroyed in reverse order, so each scope object must be declared after the
    // clock or directory it uses.
    hc_test::FakeClock fake;
    hc_test::ScopedClock clock{&fake};
    hc_test::TempDir dir;
    hc_test::ScopedChdir cd{dir.path()};
};

TEST_F(RuntimeInitData, MissingOrBadFileMeansStandalone) {
    struct Case {
        const char* content;  // null: no file
        int retval;
        const char* message;
    } cases[] = {
        {nullptr, ERR_FOPEN, "Can't open init data file - running in standalone mode\n"},
        {"<not_init_data/>", ERR_XML_PARSE,
         "Can't parse init data file - running in standalone mode\n"},
    };
    for (const Case& c : cases) {
        unlink(INIT_DATA_FILE);
        if (c.content) hc_test::write_all(INIT_DATA_FILE, c.content);
        // A stale value: slot 0 afterwards proves that the record is cleared even when the read
        // fails.
        kavri_runtime_init_data().slot = 5;
        std::string err;
        EXPECT_EQ(reread(&err), c.retval);
        EXPECT_TRUE(has_prefixed_line(err, c.message)) << err;
        APP_INIT_DATA copy;
        EXPECT_EQ(kavri_get_init_data(copy), 0);
        EXPECT_EQ(copy.checkpoint_period, 300);
        EXPECT_EQ(copy.slot, 0);
    }
    unlink(INIT_DATA_FILE);
}

TEST_F(RuntimeInitData, ReadsAndRereadsIntoTheRuntimeCopy) {
    hc_test::write_all(INIT_DATA_FILE,
                       "<app_init_data><slot>2</slot><project_preferences>\n<a>1</a>\n"
                       "</project_preferences></app_init_data>");
    std::string err;
    ASSERT_EQ(reread(&err), 0) << err;
    APP_INIT_DATA copy;
    ASSERT_EQ(kavri_get_init_data_p(&copy), 0);
    EXPECT_EQ(copy.slot, 2);
    EXPECT_EQ(copy.checkpoint_period, 0);  // the file had none
    EXPECT_TRUE(copy.equals_except_app_files(kavri_runtime_init_data()));
    // These are addresses: the copy has its own text and does not share the runtime's.
    EXPECT_NE(copy.project_preferences, kavri_runtime_init_data().project_preferences);

    hc_test::write_all(INIT_DATA_FILE,
                       "<app_init_data><slot>3</slot><checkpoint_period>60</checkpoint_period>"
                       "</app_init_data>");
    ASSERT_EQ(reread(&err), 0) << err;
    ASSERT_EQ(kavri_get_init_data(copy), 0);
    EXPECT_EQ(copy.slot, 3);
    EXPECT_EQ(copy.checkpoint_period, 60);
    // `copy` still held the first file's text, so null shows that neither the read nor the
    // assignment keeps old preferences.
    EXPECT_EQ(copy.project_preferences, nullptr);
    EXPECT_EQ(kavri_get_init_data_p(nullptr), ERR_NULL);
    unlink(INIT_DATA_FILE);
}

}  // namespace
