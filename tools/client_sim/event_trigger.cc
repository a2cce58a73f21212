/*
 * Decides when an event named in an option has happened. parse_trigger turns the text into a
 * Trigger, and a TriggerWatch built from it is polled with the current time. For a file event the
 * watch looks for the path; for the other kinds it pulls new lines from a LineFollower and counts
 * those that match. Once the wanted count is reached, the watch remembers that time and reports
 * true when the delay has passed.
 */
#include "event_trigger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "control_script.h"
#include "record_io.h"

namespace client_sim {

namespace {

struct KindName {
    Trigger::Kind kind;
    const char* name;
};
const KindName kKinds[] = {
    {Trigger::kLog, "log"},   {Trigger::kCallStart, "call-start"}, {Trigger::kCallEnd, "call-end"},
    {Trigger::kFile, "file"}, {Trigger::kSimEvent, "event"},
};

// New bytes read per look: a burst of lines waits for the next look.
constexpr size_t kReadChunk = 64 * 1024;

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

}  // namespace

// Reads KIND, then optional "#COUNT" and "+DELAY", then ":TEXT". The first colon ends the head, so
// the text may hold others. With "log#2+1.5:x" the '+' is cut first, giving delay 1.5 and head
// "log#2", then the '#', giving count 2 and "log". The other order, "log+1.5#2:x", is refused
// because "1.5#2" is no time.
bool parse_trigger(const std::string& text, Trigger& trigger, std::string& error) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        error = "'" + text + "' is not KIND:TEXT";
        return false;
    }
    std::string head = text.substr(0, colon);
    Trigger t;
    t.text = text.substr(colon + 1);
    size_t plus = head.find('+');
    if (plus != std::string::npos) {
        if (!parse_seconds(head.substr(plus + 1), t.delay)) {
            error = "'" + head.substr(plus + 1) + "' is not a delay in seconds";
            return false;
        }
        head.resize(plus);
    }
    size_t hash = head.find('#');
    if (hash != std::string::npos) {
        std::string count = head.substr(hash + 1);
        char* end = nullptr;
        errno = 0;
        long n = strtol(count.c_str(), &end, 10);
        // The upper limit also keeps the cast to int below within range.
        if (count.empty() || *end || errno || n < 1 || n > 1000000) {
            error = "'" + count + "' is not a count of 1 or more";
            return false;
        }
        t.nth = static_cast<int>(n);
        head.resize(hash);
    }
    bool known = false;
    for (const KindName& k : kKinds) {
        if (head == k.name) {
            t.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        error = "unknown event '" + head + "' (log, call-start, call-end, file, event)";
        return false;
    }
    // Matching for these kinds needs a first word; TriggerWatch::matches takes want[0] of a
    // simulator event without a test of its own.
    if ((t.kind == Trigger::kCallStart || t.kind == Trigger::kCallEnd ||
         t.kind == Trigger::kSimEvent) &&
        words_of(t.text).empty()) {
        error = "no words after '" + head + ":'";
        return false;
    }
    trigger = t;
    return true;
}

// Writes the form parse_trigger reads, leaving out a count of 1 and a delay of 0, for example
// "call-start#2+1.5:snapshot take".
std::string describe_trigger(const Trigger& t) {
    std::string out;
    for (const KindName& k : kKinds) {
        if (k.kind == t.kind) out = k.name;
    }
    if (t.nth != 1) out += "#" + std::to_string(t.nth);
    if (t.delay > 0) {
        char d[32];
        snprintf(d, sizeof d, "+%g", t.delay);
        out += d;
    }
    return out + ":" + t.text;
}

// The first word must be the first argument after an optional "-q"; the others may stand anywhere
// after it, in any order, but must equal a whole argument. "snapshot take" thus matches "-q
// snapshot vm1 take", but not "take snapshot".
bool call_matches(const std::vector<std::string>& args, const std::string& pattern) {
    std::vector<std::string> want = words_of(pattern);
    std::vector<std::string> have = args;
    if (!have.empty() && have[0] == "-q") have.erase(have.begin());
    if (want.empty() || have.empty() || have[0] != want[0]) return false;
    for (size_t i = 1; i < want.size(); i++) {
        if (std::find(have.begin() + 1, have.end(), want[i]) == have.end()) return false;
    }
    return true;
}

// An empty VBOX_USER_HOME counts as unset.
std::string TriggerSources::default_vbox_home() {
    const char* home = getenv("VBOX_USER_HOME");
    if (home && *home) return home;
    home = getenv("HOME");
    return std::string(home ? home : "") + "/.VirtualBox";
}

LineFollower::LineFollower(const std::string& path) : path_(path) {
    // Starts at the file's present end, so that lines written before the follower existed are not
    // reported.
    struct stat st;
    if (!path_.empty() && stat(path_.c_str(), &st) == 0) offset_ = static_cast<long>(st.st_size);
}

LineFollower::~LineFollower() = default;

// Hands out one line without its line break, reading more only when the buffer holds no complete
// line. False means no complete line for now, and a later call may succeed. If "ab" is read now
// and "c\n" arrives later, the later call gives "abc", because partial_ carries the beginning
// over.
bool LineFollower::next(std::string& line) {
    for (;;) {
        size_t eol = buffered_.find('\n', at_);
        if (eol != std::string::npos) {
            line = partial_ + buffered_.substr(at_, eol - at_);
            partial_.clear();
            at_ = eol + 1;
            return true;
        }
        partial_ += buffered_.substr(at_);
        // A line without end is kept only by its last part.
        if (partial_.size() > kReadChunk) partial_.erase(0, partial_.size() - kReadChunk);
        buffered_.clear();
        at_ = 0;
        if (path_.empty()) return false;
        // Opened afresh for each read, so a file that is created later or replaced under the same
        // path is picked up.
        int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        // Only a size below the offset shows that the file was emptied. The kept partial line
        // belongs to the old content, so it goes too.
        if (fstat(fd, &st) == 0 && static_cast<long>(st.st_size) < offset_) {
            // Emptied and written anew.
            offset_ = 0;
            partial_.clear();
        }
        buffered_.resize(kReadChunk);
        ssize_t n = pread(fd, &buffered_[0], kReadChunk, offset_);
        close(fd);
        buffered_.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (buffered_.empty()) return false;
        offset_ += static_cast<long>(buffered_.size());
    }
}

namespace {

// The empty path for a file event makes the LineFollower yield no lines; poll tests file_ instead.
std::string watched_file(const Trigger& t, const TriggerSources& s) {
    switch (t.kind) {
        case Trigger::kLog:
            return s.slot + "/stderr.txt";
        case Trigger::kCallStart:
            return s.vbox_home + "/standin-started.log";
        case Trigger::kCallEnd:
            return s.vbox_home + "/standin-calls.log";
        case Trigger::kSimEvent:
            return s.event_log;
        case Trigger::kFile:
            break;
    }
    return "";
}

}  // namespace

// Build the watch before the event can occur: lines already in the followed file are skipped. A
// file event differs, as a path that already exists counts at the first poll.
TriggerWatch::TriggerWatch(const Trigger& trigger, const TriggerSources& sources)
    : trigger_(trigger),
      file_(trigger.kind == Trigger::kFile ? sources.slot + "/" + trigger.text : ""),
      lines_(watched_file(trigger, sources)) {}

bool TriggerWatch::matches(const std::string& line) const {
    switch (trigger_.kind) {
        case Trigger::kLog:
            return line.find(trigger_.text) != std::string::npos;
        case Trigger::kCallStart:
        case Trigger::kCallEnd: {
            // Start time and status (or process id) come before the arguments.
            std::vector<std::string> fields = standin::parse_record(line);
            // Two leading fields and at least one argument are needed for a call to compare.
            if (fields.size() < 3) return false;
            return call_matches(std::vector<std::string>(fields.begin() + 2, fields.end()),
                                trigger_.text);
        }
        case Trigger::kSimEvent: {
            // "<seconds> <kind> <details>": the kind, then the text's rest in
            // the details.
            std::vector<std::string> want = words_of(trigger_.text);
            size_t kind_at = line.find(' ');
            if (kind_at == std::string::npos) return false;
            size_t details_at = line.find(' ', kind_at + 1);
            std::string kind = line.substr(kind_at + 1, details_at == std::string::npos
                                                            ? std::string::npos
                                                            : details_at - kind_at - 1);
            // With the text "task-exit status=0" and the line "45.210 task-exit status=0 finish",
            // the kind is "task-exit" and the rest, "status=0", is searched for in the details. A
            // text of one word matches on the kind alone.
            if (kind != want[0]) return false;
            std::string rest = trigger_.text.substr(trigger_.text.find(want[0]) + want[0].size());
            size_t first = rest.find_first_not_of(' ');
            rest = first == std::string::npos ? "" : rest.substr(first);
            return rest.empty() ||
                   (details_at != std::string::npos &&
                    line.find(rest, details_at + 1) != std::string::npos);
        }
        case Trigger::kFile:
            break;
    }
    return false;
}

// seen_at_ stays negative until the event is seen and is then fixed, so later polls read nothing
// more. The delay runs from the poll that noticed the event, not from the event itself: noticed at
// 12 with a delay of 5, poll returns true from 17 on, at every call.
bool TriggerWatch::poll(double now) {
    if (seen_at_ < 0) {
        if (trigger_.kind == Trigger::kFile) {
            struct stat st;
            // lstat does not follow links, so a dangling symbolic link counts as present.
            // Existence fills the whole count at once, whatever nth is.
            if (lstat(file_.c_str(), &st) == 0) count_ = trigger_.nth;
        } else {
            std::string line;
            // Matches add up over several polls, and reading stops at the one that completes the
            // count.
            while (count_ < trigger_.nth && lines_.next(line)) {
                if (matches(line)) count_++;
            }
        }
        if (count_ >= trigger_.nth) seen_at_ = now;
    }
    return seen_at_ >= 0 && now >= seen_at_ + trigger_.delay;
}

}  // namespace client_sim
