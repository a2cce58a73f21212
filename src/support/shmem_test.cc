/*
 * Runs both kinds of shared block against the real kernel, attaching each block twice within one
 * process to show that a write through one address is seen through the other. File blocks live in
 * a temporary directory. System V segments outlive a process, so their fixture picks a key from
 * the process id and removes the segment before and after each test. Error paths are checked by
 * number, by what happens to the output address and, for System V, by the text on standard error.
 */
#include "support/shmem.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/test_util.h"

namespace {

// A start value that is neither null nor a real block, so a test can tell "set to null" (the mmap
// functions) from "left alone" (attach_shmem).
void* const kUnset = reinterpret_cast<void*>(0x1);

// Gives -1 for a missing file, which keeps it apart from an empty one, 0.
off_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(ShmemMmap, CreatedBlockIsSharedWithAnAttachedOne) {
    hc_test::TempDir dir;
    std::string path = dir.file("kavri_mmap_file");
    void* created = kUnset;
    ASSERT_EQ(0, create_shmem_mmap(path.c_str(), 4096, &created));
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(4096, size_of(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0, st.st_mode & 0007) << "other users must not reach the block";

    void* attached = kUnset;
    size_t length = 0;
    ASSERT_EQ(0, attach_shmem_mmap(path.c_str(), &attached, &length));
    EXPECT_EQ(4096u, length);
    // The text and its terminator take bytes 4000 to 4009, inside the 4096 mapped.
    strcpy(static_cast<char*>(created) + 4000, "heartbeat");
    EXPECT_STREQ("heartbeat", static_cast<char*>(attached) + 4000);

    EXPECT_EQ(0, detach_shmem_mmap(attached, length));
    EXPECT_EQ(0, detach_shmem_mmap(created, 4096));
    EXPECT_EQ(0, destroy_shmem_mmap(0));
    EXPECT_EQ(4096, size_of(path)) << "the file outlives the block";
}

// Asks for 100 bytes of an 8192-byte file: the mapping shows the first 100 and the file must come
// back unchanged.
TEST(ShmemMmap, CreateKeepsALongerFileWhole) {
    hc_test::TempDir dir;
    std::string path = dir.file("block");
    std::string content(8192, 'k');
    hc_test::write_all(path, content);
    void* p = nullptr;
    ASSERT_EQ(0, create_shmem_mmap(path.c_str(), 100, &p));
    EXPECT_EQ(0, memcmp(p, content.data(), 100));
    EXPECT_EQ(0, detach_shmem_mmap(p, 100));
    EXPECT_EQ(content, hc_test::read_all(path));
}

TEST(ShmemMmap, FailuresReturnShmgetFailedAndANullAddress) {
    hc_test::TempDir dir;
    hc_test::write_all(dir.file("empty"), "");
    struct Case {
        const char* what;
        std::string path;
        bool create;
        size_t size;
    };
    // The directory case fails in open(), which refuses to open a directory for writing; the empty
    // file opens and is refused for its length.
    const Case cases[] = {
        {"create of size 0", dir.file("zero"), true, 0},
        {"create in a missing directory", dir.file("none/block"), true, 16},
        {"attach of a missing file", dir.file("missing"), false, 0},
        {"attach of an empty file", dir.file("empty"), false, 0},
        {"attach of a directory", dir.path(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* p = kUnset;
        int result = c.create ? create_shmem_mmap(c.path.c_str(), c.size, &p)
                              : attach_shmem_mmap(c.path.c_str(), &p);
        EXPECT_EQ(-144, result);
        EXPECT_EQ(nullptr, p);
    }
    EXPECT_EQ(-1, size_of(dir.file("zero")));
    EXPECT_EQ(-1, size_of(dir.file("missing")));
    EXPECT_EQ(0, size_of(dir.file("empty")));
}

class ShmemSysV : public ::testing::Test {
  protected:
    void SetUp() override {
        // The low 16 bits of the process id vary the key between concurrent runs: pid 0x1234 gives
        // 0x48431234.
        key_ = static_cast<key_t>(0x48430000 | (getpid() & 0xffff));
        destroy_shmem(key_);
    }
    void TearDown() override { destroy_shmem(key_); }
    key_t key_ = 0;
};

TEST_F(ShmemSysV, CreateAttachInfoAndDestroy) {
    void* created = nullptr;
    int result = create_shmem(key_, 4096, 0, &created);
    // Only a kernel without System V segments or with none left to give skips the test; another
    // error still fails it below.
    if (result == -144 && (errno == ENOSYS || errno == ENOSPC)) {
        GTEST_SKIP() << "no System V shared memory here";
    }
    ASSERT_EQ(0, result);
    int id = shmget(key_, 0, 0);
    struct shmid_ds ds;
    ASSERT_EQ(0, shmctl(id, IPC_STAT, &ds));
    EXPECT_EQ(0660, ds.shm_perm.mode & 0777);

    void* attached = kUnset;
    ASSERT_EQ(0, attach_shmem(key_, &attached));
    strcpy(static_cast<char*>(created), "quit");
    EXPECT_STREQ("quit", static_cast<char*>(attached));

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, print_shmem_info(key_));
    char expected[128];
    // Two attachments are expected because each shmat() counts, even from the same process.
    snprintf(expected, sizeof(expected), "shmem key: %x\t\tid: %d, size: 4096, nattach: 2\n",
             static_cast<unsigned>(key_), id);
    EXPECT_EQ(expected, testing::internal::GetCapturedStderr());

    // Both addresses are detached first, so the removal takes effect at once and the second
    // destroy finds no segment.
    EXPECT_EQ(0, detach_shmem(attached));
    EXPECT_EQ(0, detach_shmem(created));
    EXPECT_EQ(0, destroy_shmem(key_));
    EXPECT_EQ(0, destroy_shmem(key_)) << "nothing left to remove";

    void* p = kUnset;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-144, attach_shmem(key_, &p));
    EXPECT_EQ(-144, print_shmem_info(key_));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kUnset, p);
    // Position 0 means the output begins with this prefix; the system's error text after it
    // varies.
    EXPECT_EQ(0u, err.find("shmget in attach_shmem: ")) << err;
}

TEST_F(ShmemSysV, CreateHandsTheSegmentToTheGroup) {
    // Root may hand a segment to a group it is not in, so it uses 1; other users name their own
    // group. Group 0 cannot be tested, as create_shmem takes it to mean "leave the group alone".
    gid_t gid = geteuid() == 0 ? 1 : getgid();
    if (gid == 0) GTEST_SKIP() << "no group other than 0 to hand over to";
    void* p = nullptr;
    ASSERT_EQ(0, create_shmem(key_, 64, gid, &p));
    struct shmid_ds ds;
    ASSERT_EQ(0, shmctl(shmget(key_, 0, 0), IPC_STAT, &ds));
    EXPECT_EQ(gid, ds.shm_perm.gid);
    EXPECT_EQ(0, detach_shmem(p));
}

TEST_F(ShmemSysV, AttachOfAReadOnlySegmentFailsWithShmatFailed) {
    if (geteuid() == 0) GTEST_SKIP() << "root attaches any segment";
    // With mode 0400 the lookup by key still succeeds, but the read-write shmat() is denied, which
    // reaches the -146 path.
    ASSERT_LE(0, shmget(key_, 64, IPC_CREAT | 0400));
    void* p = kUnset;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-146, attach_shmem(key_, &p));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kUnset, p);
    EXPECT_EQ(0u, err.find("shmat: ")) << err;
}

}  // namespace
