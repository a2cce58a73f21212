// The one reader of VBox.log, the VM's own log: its new whole lines read
// once from where the last read stopped, the guest entries they carry
// copied to the task log (within caps), and the tail the failure tests
// search kept from the same bytes. Every loop over VBox.log's lines goes
// through read_lines, so that a line still being written is left alike by
// all of them.
#ifndef HC_HYPERVISOR_VM_LOG_READER_H
#define HC_HYPERVISOR_VM_LOG_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "support/file_stamp.h"
#include "support/folder_watch.h"

// Time stamp of a VBox.log line: hours, minutes, seconds, fraction.
struct VBOX_TIMESTAMP {
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t fraction = 0;
};

namespace hc {

// How a read of VBox.log went.
enum class VmLogResult {
    kRead,        // read (or nothing new to read)
    kMissing,     // not there
    kUnreadable,  // there, but not a file that could be opened and read
};

// What the controller writes to the task log when VBox.log cannot be read.
extern const char kVmLogUnreadableText[];

// Receives the whole lines of a read, without the newline that ends them
// (a carriage return before it stays).
class VmLogLines {
  public:
    // `end` is the byte offset just past the line; false ends the read.
    virtual bool line(std::string_view text, int64_t end) = 0;

  protected:
    ~VmLogLines() = default;
};

class VmLogReader {
  public:
    // The tail the failure tests search (at most kVmLogTailBytes, its cut
    // first line dropped).
    std::string vm_log;
    // Newest "Guest Log:" entry already copied by copy_guest_entries.
    VBOX_TIMESTAMP last_guest_log_time;
    // Byte offset up to which read_new_lines consumed whole lines.
    int64_t vm_log_position = 0;
    // VBox.log's path, as read_new_lines last built it.
    std::string vm_log_file;
    // Byte offset up to which VBox.log's guest lines are in the task log
    // (by either reader), or were an earlier run's to copy: set to 0 by
    // restart(), else to the size the log had when first read; -1 before.
    int64_t guest_lines_from = -1;
    // The last state line's state, lower case: most reads find none and the
    // one still in force stands.
    std::string vm_log_state = "poweredoff";
    // VBox.log as read_new_lines last found it, and as it was when
    // take_tail last took its tail into vm_log.
    FileStamp vm_log_seen;
    FileStamp vm_log_tail_taken;
    // The tail the guest's out-of-memory test last searched, and what it
    // found: asked every pass, it searches only a tail taken anew.
    FileStamp vm_log_tail_searched;
    bool guest_out_of_memory_logged = false;
    // Guest log lines and bytes copied to the task log in this run, which
    // stops copying at a cap.
    int64_t guest_log_lines_copied = 0;
    int64_t guest_log_bytes_copied = 0;

    // The VM was started anew: its new VBox.log is read from its first
    // byte, and its guest lines, stamped from the new process's start, are
    // all this run's.
    void restart();

    // Reads the whole lines VBox.log (in the VM's folder `vm_folder`)
    // gained since the last call, hands each to `lines`, then copies the
    // guest entry it carries. A log no longer than the position is not
    // opened; with a watch given, a log whose folder had no change since
    // the last read that found it is not looked at either.
    VmLogResult read_new_lines(const std::string& vm_folder, VmLogLines& lines);
    // The watch read_new_lines asks first; none (the default) looks every
    // time.
    void watch_with(FolderWatch* watch) { watch_ = watch; }
    // When VBox.log changed since the last take: vm_log becomes its tail as
    // read_new_lines last found it, from the bytes that read kept, else
    // read from the file.
    void take_tail(const std::string& vm_folder);
    // vm_log read from the file now; the next take_tail takes its own.
    void read_tail_now(const std::string& vm_folder);
    // Copies the guest entries stamped later than last_guest_log_time that
    // no reader copied yet.
    void copy_guest_entries(const std::string& vm_folder);

    // Hands `path`'s whole lines from byte `from` to its end to `lines`; a
    // last line without its newline is left for a later read.
    static VmLogResult read_lines(const std::string& path, int64_t from, VmLogLines& lines);

  private:
    // The guest's text from "Guest Log:" on, copied unless a cap is reached.
    void copy_guest_entry(std::string_view entry);
    // The last kVmLogTailBytes (or fewer) bytes of VBox.log before
    // window_end_, valid while the file is the one of window_file_ and
    // only grew.
    void feed_window(const char* data, size_t size, int64_t at);

    // Whether VBox.log may have changed since the last read: its folder's
    // watch says so, or that read did not find a log it could read.
    bool may_have_changed(const std::string& vm_folder);
    // read_new_lines once it decided to look.
    VmLogResult read_changed_lines(const std::string& vm_folder, VmLogLines& lines);

    FolderWatch* watch_ = nullptr;
    int watch_reader_ = -1;
    std::string watched_folder_;  // the VM folder watch_reader_ is for
    VmLogResult last_result_ = VmLogResult::kMissing;
    std::string read_buffer_;
    std::string line_;
    std::string window_;
    int64_t window_end_ = 0;
    bool window_valid_ = false;
    FileStamp window_file_;
};

// The log at `path` into `log`: whole, or its last `buffer_size` bytes
// without the line they cut (a tail at least 115 bytes short of the size
// asked for was not cut). A missing log leaves `log` as it was and gives
// ERR_NOT_FOUND; otherwise 0.
int read_log_tail(const std::string& path, std::string& log, bool tail_only,
                  unsigned int buffer_size);

}  // namespace hc

#endif
