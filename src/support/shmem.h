// Blocks of memory shared with another process: a memory-mapped file, or a
// System V segment named by an integer key. The client creates the block; the
// task attaches to it. Results are 0 or a negative error number; the block's
// address comes back through `pp`.
#ifndef HC_SUPPORT_SHMEM_H
#define HC_SUPPORT_SHMEM_H

#include <stddef.h>
#include <sys/types.h>

// Opens (creating it when needed) the file `path`, lengthens it to `size`
// bytes when shorter (never shortens it) and maps `size` bytes of it. 0, or
// -144 with `*pp` null; size 0 fails without touching the file system.
int create_shmem_mmap(const char* path, size_t size, void** pp);

// Maps the whole of the existing file `path` (it is never created); its
// length goes to `*size` when `size` is not null. 0, or -144 with `*pp` null,
// also for an empty file.
int attach_shmem_mmap(const char* path, void** pp, size_t* size = nullptr);

// Unmaps: the munmap() result.
int detach_shmem_mmap(void* p, size_t size);

// The file outlives its users and is the creator's to remove: does nothing.
int destroy_shmem_mmap(key_t key);

// Gets or creates segment `key` of `size` bytes, hands its group to `gid`
// when not 0, and attaches it. 0, -144, or an attach_shmem error.
int create_shmem(key_t key, int size, gid_t gid, void** pp);

// Attaches the existing segment `key` read-write: 0; -144 when there is no
// such segment; -146 when it cannot be attached (`*pp` untouched).
int attach_shmem(key_t key, void** pp);

// Detaches: the shmdt() result.
int detach_shmem(void* p);

// Removes segment `key`: 0, also when there is none; -145 when it cannot be.
int destroy_shmem(key_t key);

// Writes the segment's id, size and number of attachments to standard
// error: 0, or -144 when there is no such segment.
int print_shmem_info(key_t key);

#endif
