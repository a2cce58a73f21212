/*
 * Finds the shared block by one of two routes, chosen by the key, and hands out its address only
 * after the size check and the attachment have succeeded; until then the caller's pointer stays
 * null.
 */
#include "runtime/app_client_shm.h"

#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "support/error_numbers.h"
#include "support/shmem.h"

void APP_CLIENT_SHM::reset_msgs() {
    if (shm) memset(shm, 0, sizeof(SHARED_MEM));
}

int attach_app_client_shm(int shm_key, void** pp) {
    *pp = nullptr;
    if (shm_key == -1) {
        size_t size = 0;
        void* p = nullptr;
        int rc = attach_shmem_mmap(MMAPPED_FILE_NAME, &p, &size);
        if (rc) return rc;
        if (!p) return ERR_SHMGET;
        if (size < static_cast<size_t>(APP_CLIENT_SHM_SIZE)) {
            // The caller gets no pointer on this path, so the mapping has to be released here.
            detach_shmem_mmap(p, size);
            return ERR_SHMGET;
        }
        *pp = p;
        return 0;
    }
    // Size 0 and no flags look up an existing segment without creating one; its size is then
    // checked before attaching.
    int id = shmget(static_cast<key_t>(shm_key), 0, 0);
    struct shmid_ds ds;
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return ERR_SHMGET;
    if (ds.shm_segsz < static_cast<size_t>(APP_CLIENT_SHM_SIZE)) return ERR_SHMGET;
    void* p = nullptr;
    int rc = attach_shmem(static_cast<key_t>(shm_key), &p);
    if (rc) return rc;
    if (!p) return ERR_SHMAT;
    *pp = p;
    return 0;
}
