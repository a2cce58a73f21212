// Getting a slot directory ready for the task, as the client does before
// each start: the directory itself, init_data.xml, soft-link files, copied
// job files, no exit files left from an earlier run, and the shared block
// of eight message channels.
#ifndef HC_TOOLS_CLIENT_SIM_SLOT_SETUP_H
#define HC_TOOLS_CLIENT_SIM_SLOT_SETUP_H

#include <string>

#include "runtime/app_client_shm.h"
#include "initdata/app_init_data.h"

namespace client_sim {

// Creates `dir` and its missing parents: 0 or the error of kavri_mkdir.
int make_dirs(const std::string& dir);

// The directory part of an absolute path ("/" for "/x").
std::string parent_dir(const std::string& path);

// A name that stays inside the directory it is joined to: not empty, no
// "/", not "." or "..", no control characters.
bool is_plain_name(const std::string& name);

// Writes the slot file `logical` holding "<soft_link>physical</soft_link>".
// 0, -116 when `logical` is not a plain name, or -108.
int write_soft_link(const std::string& slot, const std::string& logical,
                    const std::string& physical);

// Copies `file` into the slot under its own name: 0, -116 for a path that
// names no file, or the copy's error.
int copy_into_slot(const std::string& slot, const std::string& file);

// Writes the slot's init_data.xml with the project's writer, through a
// temporary file and a rename so a task rereading it never sees half a
// file: 0 or a negative error number.
int write_slot_init_data(const std::string& slot, const APP_INIT_DATA& aid);

// Removes the finish and temporary-exit files: 0 or -110.
int remove_exit_files(const std::string& slot);

// The block of shared memory the task attaches to: the memory-mapped file
// "kavri_mmap_file" in the slot (key -1) or a System V segment with the key.
class SharedBlock {
  public:
    SharedBlock() = default;
    ~SharedBlock() { release(); }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // Creates the 8192-byte block, zeroed: 0 or a negative error number.
    int create(const std::string& slot, int shm_key);
    SHARED_MEM* shm() { return channels_.shm; }
    // Empties every channel (before each start).
    void reset() { channels_.reset_msgs(); }
    // Unmaps it; a System V segment is also removed. The mapped file stays
    // in the slot with the task's other files.
    void release();

  private:
    APP_CLIENT_SHM channels_;
    int key_ = -1;
};

}  // namespace client_sim

#endif
