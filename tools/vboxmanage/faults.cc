/*
 * Reads the faults text into a Faults value and makes the two edits the file needs: lowering a
 * rule's count and removing a key's lines. Parsing looks at a line's first word and number of
 * words, and a line that no branch accepts ends up in `errors`. A fail rule keeps the index of its
 * line, which take_failure uses to find that line again in the same text. Both edits read the
 * whole file and replace it, so two of them running at once could lose a change; hence the lock
 * their callers hold.
 */
#include "faults.h"

#include <ctype.h>
#include <stdlib.h>

#include "host.h"
#include "util.h"

namespace standin {

namespace {

// The casts matter: isspace is undefined for a negative char, which bytes beyond ASCII can be.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t start = i;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) ++i;
        // With blanks at the end of the line, i has reached the end and equals start; no empty
        // word is added then.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The text after the first `n` words of the line.
std::string rest_after(const std::string& line, size_t n) {
    // Keeps the spacing inside the rest, which joining the words again would lose. With fewer than
    // n words, i stops at the line's size and the result is "".
    size_t i = 0;
    for (size_t w = 0; w < n; ++w) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) ++i;
    }
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
    return line.substr(i);
}

// For "fail 1 controlvm * pause -> code 0x80004005 Something broke" the arrow is word 5, so the
// words to match are 2 to 4, the action is word 6 and the argument is what follows the first seven
// words. On false the rule may be half filled and must not be used.
bool parse_fail(const std::string& line, size_t index, FailRule& rule) {
    std::vector<std::string> w = words_of(line);
    size_t arrow = 0;
    while (arrow < w.size() && w[arrow] != "->") ++arrow;
    // At least one word must stand between the count and the first "->", and an action after it.
    if (w.size() < 3 || arrow == w.size() || arrow + 1 >= w.size() || arrow < 3) return false;
    rule.line = index;
    long long count = 0;
    // Only "*" gives -1; a negative number is refused. 0 is valid, since take_failure leaves it
    // behind.
    if (w[1] == "*") {
        rule.count = -1;
    } else if (parse_int(w[1], count) && count >= 0) {
        rule.count = static_cast<long>(count);
    } else {
        return false;
    }
    rule.words.assign(w.begin() + 2, w.begin() + static_cast<long>(arrow));
    rule.action = w[arrow + 1];
    rule.arg = unescape_text(rest_after(line, arrow + 2));
    // An unknown action makes the line an error instead of a rule that matches calls.
    return rule.action == "code" || rule.action == "text" || rule.action == "silent" ||
           rule.action == "hang" || rule.action == "flood" || rule.action == "ignore" ||
           rule.action == "killed" || rule.action == "hold";
}

}  // namespace

// A backslash before any other character is dropped and that character kept; one at the very end
// stays, having nothing to escape.
std::string unescape_text(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "fail" and "vmlog" lines add up; for the other settings a later line replaces an earlier one.
Faults Faults::parse(const std::string& text) {
    Faults f;
    std::vector<std::string> lines = split(text, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = trim(lines[i]);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> w = words_of(line);
        const std::string& key = w[0];
        bool ok = true;
        if (key == "fail") {
            FailRule rule;
            // The index counts blank and comment lines too, as take_failure's own split of the
            // text does.
            ok = parse_fail(line, i, rule);
            if (ok) f.fails.push_back(rule);
        } else if (key == "version" && w.size() == 2) {
            f.version = w[1];
        } else if (key == "host" && w.size() == 2 && known_platform(w[1])) {
            f.host = w[1];
        } else if (key == "no-extpack" && w.size() == 1) {
            f.no_extpack = true;
        } else if (key == "extpack" && w.size() == 2 &&
                   (w[1] == "7.0" || w[1] == "7.1" || w[1] == "7.2.6")) {
            f.extpack = w[1];
        } else if (key == "extpack-version" && w.size() == 2) {
            f.extpack_version = w[1];
        } else if (key == "cut-saves" && w.size() == 1) {
            f.cut_saves = true;
        } else if (key == "ctype-ascii" && w.size() == 1) {
            f.ctype_ascii = true;
        } else if (key == "no-guest-additions" && w.size() == 1) {
            f.no_guest_additions = true;
        } else if (key == "hostinfo-warning" && w.size() == 2 &&
                   (w[1] == "vboxdrv" || w[1] == "modules" || w[1] == "libxml")) {
            f.hostinfo_warning = w[1];
        } else if (key == "vmlog" && w.size() >= 3) {
            f.vm_log.push_back({atof(w[1].c_str()), unescape_text(rest_after(line, 2))});
        } else if (key == "never-online" && w.size() == 1) {
            f.never_online = true;
        } else if (key == "powerup-delay" && w.size() == 2) {
            f.powerup_delay = atof(w[1].c_str());
        } else if (key == "linger" && w.size() == 2) {
            f.linger = atof(w[1].c_str());
        } else if (key == "no-pid-line" && w.size() == 1) {
            f.no_pid_line = true;
        } else if (key == "crash" && w.size() == 3 &&
                   (w[2] == "die" || w[2] == "gurumeditation" || w[2] == "stuck")) {
            f.crash_after = atof(w[1].c_str());
            f.crash_mode = w[2];
        } else if (key == "powerup-fail" && (w.size() == 2 || w.size() == 3)) {
            f.powerup_fail = w[1];
            f.powerup_rc = w.size() == 3 ? w[2] : "NS_ERROR_FAILURE";
        } else if (key == "save-held" && w.size() == 1) {
            f.save_held = true;
        } else if (key == "powerup-held" && w.size() == 1) {
            f.powerup_held = true;
        } else if ((key == "save-time" || key == "restore-time") && w.size() == 2) {
            (key == "save-time" ? f.save_time : f.restore_time) = atof(w[1].c_str());
        } else if (key == "outside" && w.size() == 3 &&
                   (w[2] == "savestate" || w[2] == "poweroff" || w[2] == "pause")) {
            f.outside_after = atof(w[1].c_str());
            f.outside_action = w[2];
        } else if (key == "vboxsvc-dies" && (w.size() == 2 || w.size() == 3)) {
            f.service_death_after = atof(w[1].c_str());
            // Without a third word the outage keeps its earlier value, 5 seconds by default.
            if (w.size() == 3) f.service_down = atof(w[2].c_str());
        } else if (key == "host-sleep" && (w.size() == 2 || w.size() == 3)) {
            f.host_sleep_after = atof(w[1].c_str());
            f.host_wake_after = w.size() == 3 ? atof(w[2].c_str()) : -1;
        } else if (key == "host-sleep-save-fails" && w.size() == 1) {
            f.host_sleep_save_fails = true;
        } else if (key == "disk-write" && w.size() == 2) {
            f.disk_write_rate = atof(w[1].c_str());
        } else if (key == "disk-size" && w.size() >= 3 && atof(w[1].c_str()) > 0) {
            // Sizes of 0 or less are refused, because 0 stands for no small disk. The folder is
            // the rest of the line, so it may contain spaces.
            f.disk_size = atof(w[1].c_str());
            f.disk_folder = rest_after(line, 2);
        } else if (key == "runtime-error" &&
                   (w.size() == 3 || (w.size() == 4 && w[3] == "fatal"))) {
            f.runtime_error_after = atof(w[1].c_str());
            f.runtime_error_id = w[2];
            // A fourth word can only be "fatal" here, so the count is enough.
            f.runtime_error_fatal = w.size() == 4;
        } else if (key == "net-rate" && w.size() == 3) {
            f.rx_rate = atof(w[1].c_str());
            f.tx_rate = atof(w[2].c_str());
        } else {
            ok = false;
        }
        if (!ok) f.errors.push_back(line);
    }
    return f;
}

Faults Faults::load(const Home& home) {
    std::string text;
    // No readable file means no faults.
    if (!read_file(home.faults(), text)) return Faults();
    return parse(text);
}

void drop_fault(const Home& home, const std::string& key) {
    std::string text;
    if (!read_file(home.faults(), text)) return;
    std::string kept;
    for (const std::string& line : split(text, '\n')) {
        std::vector<std::string> w = words_of(line);
        if (!w.empty() && w[0] == key) continue;
        kept += line + "\n";
    }
    write_file_atomic(home.faults(), kept);
}

// The first match in file order wins. A rule's words need only begin the arguments: "list" matches
// "list extpacks". The caller gets the rule with its count as it was before this call.
bool take_failure(const Home& home, const std::vector<std::string>& args, FailRule& rule) {
    std::string text;
    if (!read_file(home.faults(), text)) return false;
    Faults f = Faults::parse(text);
    for (const FailRule& r : f.fails) {
        // A used-up rule stays in the file and is passed over, so a later rule for the same call
        // gets its turn. The size check keeps args[i] in range.
        if (r.count == 0 || r.words.size() > args.size()) continue;
        bool match = true;
        for (size_t i = 0; i < r.words.size() && match; ++i)
            match = r.words[i] == "*" || r.words[i] == args[i];
        if (!match) continue;
        rule = r;
        if (r.count > 0) {
            std::vector<std::string> lines = split(text, '\n');
            std::string& line = lines[r.line];
            // The line's first word is "fail", so the first find is the keyword. In "fail 1 list
            // -> silent" start becomes 5 and end 6, and only the "1" is replaced by "0".
            size_t start = line.find("fail") + 4;
            while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) ++start;
            size_t end = start;
            while (end < line.size() && !isspace(static_cast<unsigned char>(line[end]))) ++end;
            line.replace(start, end - start, strformat("%ld", r.count - 1));
            // Line feeds go only between lines, so the file ends just as it did before.
            std::string updated;
            for (size_t i = 0; i < lines.size(); ++i)
                updated += lines[i] + (i + 1 < lines.size() ? "\n" : "");
            write_file_atomic(home.faults(), updated);
        }
        return true;
    }
    return false;
}

}  // namespace standin
