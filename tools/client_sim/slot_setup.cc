/*
 * Fills a slot directory and sets up the memory block shared with the task. The file helpers write
 * into the slot under plain names and return 0 or an error number. SharedBlock holds one block at
 * a time, and the key it was created with decides how release gives it up.
 */
#include "slot_setup.h"

#include <stdio.h>
#include <string.h>

#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/shmem.h"
#include "support/str_util.h"
#include "support/xml_escape.h"

namespace client_sim {

int make_dirs(const std::string& dir) {
    // Creates one level at a time: "a/b" tries "a" at pos 1 and "a/b" at pos 3. Starting at 1
    // keeps a leading "/" from giving an empty prefix.
    for (size_t pos = 1; pos <= dir.size(); pos++) {
        if (pos < dir.size() && dir[pos] != '/') continue;
        std::string prefix = dir.substr(0, pos);
        if (is_dir_follow_symlinks(prefix.c_str())) continue;
        int rc = kavri_mkdir(prefix.c_str());
        if (rc) return rc;
    }
    return 0;
}

std::string parent_dir(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Refusing "/" keeps the name inside the slot when it is joined to the path.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

int write_soft_link(const std::string& slot, const std::string& logical,
                    const std::string& physical) {
    if (!is_plain_name(logical)) return ERR_NULL;
    std::string escaped(physical.size() * 6 + 16, '\0');
    xml_escape(physical.c_str(), &escaped[0], static_cast<int>(escaped.size()));
    // Cut the zero-filled buffer back to the text xml_escape wrote.
    escaped.resize(strlen(escaped.c_str()));
    std::string path = slot + "/" + logical;
    FILE* f = kavri_fopen(path.c_str(), "w");
    if (!f) return ERR_FOPEN;
    fprintf(f, "<soft_link>%s</soft_link>\n", escaped.c_str());
    // Buffered text may reach the disk only on close, so a failed close is a failed write.
    return fclose(f) == 0 ? 0 : ERR_FWRITE;
}

int copy_into_slot(const std::string& slot, const std::string& file) {
    std::string name;
    if (path_to_filename(file, name) != 0 || !is_plain_name(name)) return ERR_NULL;
    return kavri_copy(file.c_str(), (slot + "/" + name).c_str());
}

int write_slot_init_data(const std::string& slot, const APP_INIT_DATA& aid) {
    // A dot name: the task's directory scans skip it.
    std::string tmp = slot + "/.init_data.xml.new";
    FILE* f = kavri_fopen(tmp.c_str(), "w");
    if (!f) return ERR_FOPEN;
    write_init_data_file(f, aid);
    bool failed = ferror(f) != 0;
    // Close even after a write error, so the handle is not leaked.
    if (fclose(f) != 0) failed = true;
    if (failed) {
        kavri_delete_file(tmp.c_str());
        return ERR_FWRITE;
    }
    // The real name is touched only after a full write, so a failed one leaves the existing
    // init_data.xml alone.
    return kavri_rename(tmp.c_str(), (slot + "/init_data.xml").c_str());
}

int remove_exit_files(const std::string& slot) {
    int rc = kavri_delete_file((slot + "/kavri_finish_called").c_str());
    int rc2 = kavri_delete_file((slot + "/kavri_temporary_exit").c_str());
    // Both deletions are attempted even if the first fails, and the first error is the one
    // reported.
    return rc ? rc : rc2;
}

int SharedBlock::create(const std::string& slot, int shm_key) {
    // Give up any earlier block first, while key_ still says how it was made.
    release();
    void* p = nullptr;
    int rc;
    if (shm_key == -1) {
        rc = create_shmem_mmap((slot + "/" MMAPPED_FILE_NAME).c_str(), APP_CLIENT_SHM_SIZE, &p);
    } else {
        rc = create_shmem(static_cast<key_t>(shm_key), APP_CLIENT_SHM_SIZE, 0, &p);
    }
    if (rc) return rc;
    if (!p) return ERR_SHMGET;
    channels_.shm = static_cast<SHARED_MEM*>(p);
    // Must be stored together with the pointer, because release picks the matching calls by it.
    key_ = shm_key;
    reset();
    return 0;
}

void SharedBlock::release() {
    if (!channels_.shm) return;
    if (key_ == -1) {
        detach_shmem_mmap(channels_.shm, APP_CLIENT_SHM_SIZE);
    } else {
        detach_shmem(channels_.shm);
        destroy_shmem(static_cast<key_t>(key_));
    }
    // A null pointer marks that nothing is held, so a second release returns at once.
    channels_.shm = nullptr;
}

}  // namespace client_sim
