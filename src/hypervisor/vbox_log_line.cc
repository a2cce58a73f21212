#include "hypervisor/vbox_log_line.h"

#include <ctype.h>
#include <string.h>

namespace hc {

namespace {

// How the texts of the guest's lines begin: "VMMDev: Guest Log:" for what it
// logs, "VMMDev: Guest Additions ..." for the names and versions it reports,
// and "Guest Log:" and "Guest Additions ..." as 4.x wrote them.
const char* const kGuestTexts[] = {"VMMDev: Guest", "Guest Log:", "Guest Additions"};
const char kStateMarker[] = "Console: Machine state changed to '";
// "VBoxHeadless: VBoxSVC became unavailable, exiting." as the headless VM
// process writes it; the windowed one names itself differently.
const char kServiceLost[] = "VBoxSVC became unavailable";

bool starts_with(std::string_view text, const char* prefix) {
    size_t n = strlen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

// Digits from `at`, at least `min`; advances `at` past them.
bool digits(std::string_view line, size_t& at, size_t min, size_t max) {
    size_t begin = at;
    while (at < line.size() && at - begin < max && isdigit(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    return at - begin >= min;
}

bool expect(std::string_view line, size_t& at, char c) {
    if (at >= line.size() || line[at] != c) return false;
    ++at;
    return true;
}

// Length of the "HH:MM:SS.ffffff " that begins `line`, 0 when there is none.
// Hours have two digits or more, as a VM running for days has them.
size_t stamp_length(std::string_view line) {
    size_t at = 0;
    if (digits(line, at, 2, 9) && expect(line, at, ':') && digits(line, at, 2, 2) &&
        expect(line, at, ':') && digits(line, at, 2, 2) && expect(line, at, '.') &&
        digits(line, at, 1, 9) && expect(line, at, ' ')) {
        return at;
    }
    return 0;
}

// Length of the component name and ": " that begin `text` ("VBoxHeadless:
// ", "VD#0: "), 0 when there is none.
size_t component_length(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_' ||
                                text[at] == '#' || text[at] == '-')) {
        ++at;
    }
    if (at == 0 || at + 1 >= text.size() || text[at] != ':' || text[at + 1] != ' ') return 0;
    return at + 2;
}

}  // namespace

LogLineWriter log_line_writer(std::string_view line, std::string_view* text) {
    size_t stamp = stamp_length(line);
    if (stamp == 0) return LogLineWriter::kNone;
    std::string_view rest = line.substr(stamp);
    if (text) *text = rest;
    for (const char* guest : kGuestTexts) {
        if (starts_with(rest, guest)) return LogLineWriter::kGuest;
    }
    return LogLineWriter::kVirtualBox;
}

bool vbox_own_text(std::string_view line, std::string_view& text) {
    return log_line_writer(line, &text) == LogLineWriter::kVirtualBox;
}

bool vbox_message(std::string_view line, std::string_view message, bool after_component,
                  std::string_view* rest) {
    std::string_view text;
    if (!vbox_own_text(line, text)) return false;
    if (text.substr(0, message.size()) != message) {
        size_t component = after_component ? component_length(text) : 0;
        if (component == 0) return false;
        text.remove_prefix(component);
        if (text.substr(0, message.size()) != message) return false;
    }
    if (rest) *rest = text.substr(message.size());
    return true;
}

bool vbox_state_change(std::string_view line, std::string& state) {
    std::string_view rest;
    if (!vbox_message(line, kStateMarker, false, &rest)) return false;
    state = std::string(rest.substr(0, rest.find('\'')));
    return true;
}

bool vbox_service_lost_line(std::string_view line) {
    return vbox_message(line, kServiceLost, true);
}

bool vbox_lines_contain_any(const std::string& log, std::initializer_list<const char*> whats) {
    std::string_view all(log);
    LogLineWriter writer = LogLineWriter::kNone;
    size_t begin = 0;
    while (begin < all.size()) {
        size_t end = all.find('\n', begin);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(begin, end - begin);
        begin = end + 1;
        LogLineWriter w = log_line_writer(line);
        if (w != LogLineWriter::kNone) writer = w;
        if (writer != LogLineWriter::kVirtualBox) continue;
        for (const char* what : whats) {
            if (line.find(what) != std::string_view::npos) return true;
        }
    }
    return false;
}

}  // namespace hc
