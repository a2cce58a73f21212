// Shared memory through mmap of a file and through System V segments.
#include "support/shmem.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error_numbers.h"

namespace {

// Owner and group only: the client may run as its own user and share its
// group with the task, but no other local user may read or forge messages.
const int kShmemMode = 0660;

// Owns `fd` and closes it on success and failure alike, so callers must not touch it afterwards; a
// mapping stays valid without its descriptor. `*pp` is written only on success, which leaves the
// callers' null in place on error.
int map_file(int fd, size_t size, void** pp) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return ERR_SHMGET;
    *pp = p;
    return 0;
}

}  // namespace

int create_shmem_mmap(const char* path, size_t size, void** pp) {
    *pp = nullptr;
    // Checked before open(), so a refused size leaves no new file behind.
    if (size == 0 || static_cast<uintmax_t>(size) > static_cast<uintmax_t>(INTMAX_MAX)) {
        return ERR_SHMGET;
    }
    // There is no O_TRUNC, so the contents of an existing file survive. The mode counts only when
    // the file is created, and the umask can narrow it.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, kShmemMode);
    if (fd < 0) return ERR_SHMGET;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return ERR_SHMGET;
    }
    // The file must cover the mapping, since touching a page wholly past its end raises SIGBUS.
    // For size 4096 and an empty file, one byte goes to offset 4095 and the gap before it reads as
    // zeros.
    if (static_cast<uintmax_t>(st.st_size) < static_cast<uintmax_t>(size)) {
        // Lengthen by writing the last byte; a longer file keeps its length.
        char zero = 0;
        if (pwrite(fd, &zero, 1, static_cast<off_t>(size - 1)) != 1) {
            close(fd);
            return ERR_SHMGET;
        }
    }
    return map_file(fd, size, pp);
}

int attach_shmem_mmap(const char* path, void** pp, size_t* size) {
    *pp = nullptr;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return ERR_SHMGET;
    struct stat st;
    // mmap() refuses length 0, so an empty file is turned away here.
    if (fstat(fd, &st) != 0 || st.st_size <= 0 ||
        static_cast<uintmax_t>(st.st_size) > static_cast<uintmax_t>(SIZE_MAX)) {
        close(fd);
        return ERR_SHMGET;
    }
    size_t length = static_cast<size_t>(st.st_size);
    int retval = map_file(fd, length, pp);
    if (retval == 0 && size) *size = length;
    return retval;
}

int detach_shmem_mmap(void* p, size_t size) {
    return munmap(p, size);
}

int destroy_shmem_mmap(key_t) {
    return 0;
}

int create_shmem(key_t key, int size, gid_t gid, void** pp) {
    int id = shmget(key, static_cast<size_t>(size), IPC_CREAT | kShmemMode);
    if (id < 0) id = shmget(key, static_cast<size_t>(size), IPC_CREAT | 0600);
    if (id < 0) {
        // perror() comes first because the fprintf() after it may change errno.
        perror("shmget");
        fprintf(stderr, "shmem size: %d\n", size);
        return ERR_SHMGET;
    }
    // IPC_SET writes owner, group and mode together, so the current values are read first and only
    // the group is replaced.
    if (gid) {
        struct shmid_ds buf;
        if (shmctl(id, IPC_STAT, &buf) != 0) {
            perror("shmget: shmctl STAT");
            return ERR_SHMGET;
        }
        buf.shm_perm.gid = gid;
        if (shmctl(id, IPC_SET, &buf) != 0) {
            perror("shmget: shmctl IPC_SET");
            return ERR_SHMGET;
        }
    }
    return attach_shmem(key, pp);
}

int attach_shmem(key_t key, void** pp) {
    // Size 0 and no flags make this a pure lookup: it matches a segment of any size and creates
    // nothing.
    int id = shmget(key, 0, 0);
    if (id < 0) {
        perror("shmget in attach_shmem");
        return ERR_SHMGET;
    }
    void* p = shmat(id, nullptr, 0);
    // shmat() reports failure as address -1, not null.
    if (p == reinterpret_cast<void*>(-1)) {
        perror("shmat");
        return ERR_SHMAT;
    }
    *pp = p;
    return 0;
}

int detach_shmem(void* p) {
    return shmdt(p);
}

int destroy_shmem(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return 0;
    struct shmid_ds buf;
    if (shmctl(id, IPC_STAT, &buf) != 0) {
        perror("shmctl STAT");
        return ERR_SHMCTL;
    }
    // Processes still attached keep their memory; the kernel frees the segment after the last
    // detach.
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
        perror("shmctl RMID");
        return ERR_SHMCTL;
    }
    return 0;
}

int print_shmem_info(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return ERR_SHMGET;
    struct shmid_ds buf;
    if (shmctl(id, IPC_STAT, &buf) != 0) return ERR_SHMCTL;
    fprintf(stderr, "shmem key: %x\t\tid: %d, size: %d, nattach: %d\n", static_cast<unsigned>(key),
            id, static_cast<int>(buf.shm_segsz), static_cast<int>(buf.shm_nattch));
    return 0;
}
