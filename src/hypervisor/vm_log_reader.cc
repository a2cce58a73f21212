// Reading VBox.log: one loop over its lines, the new lines read once a pass
// with the tail kept from their bytes, and the guest entries copied.
#include "hypervisor/vm_log_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

#include "hypervisor/vm_limits.h"
#include "support/error_numbers.h"
#include "support/filesys.h"
#include "tasklog/vboxlogging.h"

namespace hc {

const char kVmLogUnreadableText[] = "Error in parsing the log file";

namespace {

const char kVmLogFolder[] = "/Logs";
const char kVmLogName[] = "/VBox.log";
const char kGuestLogMarker[] = "Guest Log:";
// Shorter lines cannot hold a time stamp and a guest entry.
const size_t kMinGuestLine = 10;
// A tail at least this close to the size asked for was cut inside a line.
const unsigned int kCutLineSlack = 115;
// Bytes asked of the file at once; a longer line grows the buffer.
const size_t kReadChunk = 64 * 1024;
// A buffer that a long line grew beyond this is let go after the read.
const size_t kKeptBuffer = 4 * kReadChunk;

// A guest that floods its log must not fill the volunteer's disk through
// the task log: copying stops at whichever cap is reached first.
const int64_t kMaxGuestLogLines = 10000;
const int64_t kMaxGuestLogBytes = 1 << 20;

void build_path(std::string& path, const std::string& vm_folder) {
    path.assign(vm_folder).append(kVmLogFolder).append(kVmLogName);
}

// The line without the carriage returns before its newline.
std::string_view without_returns(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The guest's text from "Guest Log:" on, or "" when the line has none.
std::string_view guest_entry(std::string_view line) {
    if (line.size() < kMinGuestLine) return std::string_view();
    size_t at = line.find(kGuestLogMarker);
    if (at == std::string_view::npos) return std::string_view();
    return line.substr(at);
}

bool is_later(const VBOX_TIMESTAMP& a, const VBOX_TIMESTAMP& b) {
    if (a.hours != b.hours) return a.hours > b.hours;
    if (a.minutes != b.minutes) return a.minutes > b.minutes;
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return a.fraction > b.fraction;
}

// A tail that reached the cut size begins inside a line: that line goes.
void drop_cut_line(std::string& log, unsigned int buffer_size) {
    unsigned int cut_at = buffer_size > kCutLineSlack ? buffer_size - kCutLineSlack : 0;
    if (log.size() < cut_at) return;
    size_t newline = log.find('\n');
    log.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
}

bool same_file(const FileStamp& a, const struct stat& b) {
    return a.valid && a.device == b.st_dev && a.inode == b.st_ino;
}

// A regular file only: opening a FIFO or a device could block or act on it.
int open_log(const char* path, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return -1;
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The loop: `fd` read from byte `from` up to byte `to` (its end when
// negative) in chunks, each chunk's bytes handed to `bytes(data, size,
// at)` and each whole line, its newline cut, to `line(text, end)`, which
// ends the read by returning false. The bytes past the last newline are
// left for a later read.
template <class Bytes, class Line>
VmLogResult read_fd_lines(int fd, int64_t from, int64_t to, std::string& buf, Bytes&& bytes,
                          Line&& line) {
    size_t carry = 0;
    int64_t offset = from;
    int64_t buf_at = from;  // the file offset of buf[0]
    VmLogResult result = VmLogResult::kRead;
    for (;;) {
        size_t want = kReadChunk;
        if (to >= 0) {
            if (offset >= to) break;
            want = static_cast<size_t>(std::min<int64_t>(to - offset, kReadChunk));
        }
        if (buf.size() < carry + want) buf.resize(carry + want);
        ssize_t got = pread(fd, &buf[carry], want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = VmLogResult::kUnreadable;
            break;
        }
        if (got == 0) break;
        size_t n = static_cast<size_t>(got);
        bytes(buf.data() + carry, n, offset);
        offset += got;
        size_t have = carry + n;
        size_t start = 0;
        bool more = true;
        while (more && start < have) {
            const char* at = buf.data() + start;
            const char* newline = static_cast<const char*>(memchr(at, '\n', have - start));
            if (!newline) break;
            size_t len = static_cast<size_t>(newline - at) + 1;
            start += len;
            more = line(std::string_view(at, len - 1), buf_at + static_cast<int64_t>(start));
        }
        if (!more) break;
        buf_at += static_cast<int64_t>(start);
        carry = have - start;
        if (carry > 0 && start > 0) memmove(&buf[0], buf.data() + start, carry);
    }
    if (buf.capacity() > kKeptBuffer) std::string().swap(buf);
    return result;
}

}  // namespace

void VmLogReader::restart() {
    vm_log_position = 0;
    guest_lines_from = 0;
    last_guest_log_time = VBOX_TIMESTAMP();
    vm_log_tail_taken = FileStamp();
    window_valid_ = false;
    last_result_ = VmLogResult::kMissing;
}

void VmLogReader::copy_guest_entry(std::string_view entry) {
    if (guest_log_lines_copied >= kMaxGuestLogLines ||
        guest_log_bytes_copied >= kMaxGuestLogBytes) {
        return;
    }
    // Guest text is written as an argument, never as a format, so that its
    // percent signs print as they are.
    vboxlog_msg("%.*s", static_cast<int>(entry.size()), entry.data());
    ++guest_log_lines_copied;
    guest_log_bytes_copied += static_cast<int64_t>(entry.size());
    if (guest_log_lines_copied >= kMaxGuestLogLines ||
        guest_log_bytes_copied >= kMaxGuestLogBytes) {
        vboxlog_msg(
            "NOTE: The guest has logged too much, further guest log lines are not "
            "copied to this log.");
    }
}

void VmLogReader::feed_window(const char* data, size_t size, int64_t at) {
    if (!window_valid_) return;
    if (at > window_end_) {
        window_valid_ = false;
        return;
    }
    int64_t end = at + static_cast<int64_t>(size);
    if (end <= window_end_) return;
    size_t skip = static_cast<size_t>(window_end_ - at);
    window_.append(data + skip, size - skip);
    window_end_ = end;
    if (window_.size() > kVmLogTailBytes) window_.erase(0, window_.size() - kVmLogTailBytes);
}

bool VmLogReader::may_have_changed(const std::string& vm_folder) {
    if (!watch_) return true;
    if (watch_reader_ < 0 || watched_folder_ != vm_folder) {
        watched_folder_ = vm_folder;
        watch_reader_ = watch_->reader(vm_folder + kVmLogFolder);
    }
    // The look is counted even when the last read decides.
    bool changed = watch_->changed(watch_reader_);
    return changed || last_result_ != VmLogResult::kRead || !vm_log_seen.valid;
}

VmLogResult VmLogReader::read_new_lines(const std::string& vm_folder, VmLogLines& lines) {
    if (!may_have_changed(vm_folder)) return VmLogResult::kRead;
    last_result_ = read_changed_lines(vm_folder, lines);
    return last_result_;
}

VmLogResult VmLogReader::read_changed_lines(const std::string& vm_folder, VmLogLines& lines) {
    // Rebuilt in place: a call allocates nothing for it.
    build_path(vm_log_file, vm_folder);
    struct stat status;
    if (stat(vm_log_file.c_str(), &status) != 0) {
        vm_log_seen = FileStamp();
        return VmLogResult::kMissing;
    }
    vm_log_seen = FileStamp(status);
    int64_t size = static_cast<int64_t>(status.st_size);
    if (guest_lines_from < 0) guest_lines_from = size;
    // Once a second, mostly with nothing new: only lines past the position
    // are read, so a log no longer than it is not opened.
    if (size <= vm_log_position) return VmLogResult::kRead;

    int fd = open_log(vm_log_file.c_str(), status);
    if (fd < 0) return VmLogResult::kUnreadable;
    // The tail comes from the bytes read: those past what the window holds
    // extend it, so the window must be this file's, and the bytes it needs
    // must all be read.
    if (window_valid_ &&
        (!same_file(window_file_, status) || size < window_end_ || window_end_ < vm_log_position)) {
        window_valid_ = false;
    }
    if (!window_valid_ && (vm_log_position == 0 || vm_log_position + kVmLogTailBytes <= size)) {
        window_.clear();
        window_end_ = vm_log_position;
        window_file_ = vm_log_seen;
        window_valid_ = true;
    }
    auto bytes = [this](const char* data, size_t n, int64_t at) { feed_window(data, n, at); };
    auto line = [&](std::string_view text, int64_t end) {
        text = without_returns(text);
        lines.line(text, end);
        if (vm_log_position >= guest_lines_from) {
            std::string_view entry = guest_entry(text);
            if (!entry.empty()) copy_guest_entry(entry);
        }
        vm_log_position = end;
        guest_lines_from = std::max(guest_lines_from, vm_log_position);
        return true;
    };
    VmLogResult result = read_fd_lines(fd, vm_log_position, size, read_buffer_, bytes, line);
    close(fd);
    // A read that failed part way ends like the log's end: the lines read
    // stand and the rest waits for the next pass. The window may miss bytes.
    if (result != VmLogResult::kRead) window_valid_ = false;
    return VmLogResult::kRead;
}

void VmLogReader::take_tail(const std::string& vm_folder) {
    if (vm_log_seen == vm_log_tail_taken) return;
    if (window_valid_ && vm_log_seen.valid && vm_log_seen.device == window_file_.device &&
        vm_log_seen.inode == window_file_.inode &&
        static_cast<int64_t>(vm_log_seen.size) == window_end_) {
        vm_log.assign(window_);
        drop_cut_line(vm_log, kVmLogTailBytes);
    } else {
        build_path(vm_log_file, vm_folder);
        read_log_tail(vm_log_file, vm_log, true, kVmLogTailBytes);
    }
    vm_log_tail_taken = vm_log_seen;
}

void VmLogReader::read_tail_now(const std::string& vm_folder) {
    build_path(vm_log_file, vm_folder);
    read_log_tail(vm_log_file, vm_log, true, kVmLogTailBytes);
    vm_log_tail_taken = FileStamp();
}

void VmLogReader::copy_guest_entries(const std::string& vm_folder) {
    std::string path;
    build_path(path, vm_folder);
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return;
    if (guest_lines_from < 0) guest_lines_from = static_cast<int64_t>(status.st_size);
    int fd = open_log(path.c_str(), status);
    if (fd < 0) return;
    auto line = [&](std::string_view text, int64_t end) {
        int64_t begin = end - static_cast<int64_t>(text.size()) - 1;
        // Copied already, by either reader or by an earlier run.
        bool copied = begin < guest_lines_from;
        if (!copied) guest_lines_from = end;
        text = without_returns(text);
        std::string_view entry = guest_entry(text);
        if (entry.empty()) return true;
        // sscanf needs the line's end marked.
        line_.assign(text.data(), text.size());
        VBOX_TIMESTAMP stamp;
        if (sscanf(line_.c_str(), "%d:%d:%d.%d", &stamp.hours, &stamp.minutes, &stamp.seconds,
                   &stamp.fraction) != 4) {
            return true;
        }
        if (!is_later(stamp, last_guest_log_time)) return true;
        last_guest_log_time = stamp;
        if (!copied) copy_guest_entry(entry);
        return true;
    };
    read_fd_lines(fd, 0, -1, read_buffer_, [](const char*, size_t, int64_t) {}, line);
    close(fd);
}

VmLogResult VmLogReader::read_lines(const std::string& path, int64_t from, VmLogLines& lines) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return VmLogResult::kMissing;
    int fd = open_log(path.c_str(), status);
    if (fd < 0) return VmLogResult::kUnreadable;
    std::string buf;
    auto line = [&](std::string_view text, int64_t end) { return lines.line(text, end); };
    VmLogResult result =
        read_fd_lines(fd, from, -1, buf, [](const char*, size_t, int64_t) {}, line);
    close(fd);
    return result;
}

int read_log_tail(const std::string& path, std::string& log, bool tail_only,
                  unsigned int buffer_size) {
    std::string text;
    int rc = read_file_string(path.c_str(), text, tail_only ? buffer_size : 0, tail_only);
    if (rc == ERR_NOT_FOUND) return ERR_NOT_FOUND;
    log.swap(text);
    if (tail_only) drop_cut_line(log, buffer_size);
    return 0;
}

}  // namespace hc
