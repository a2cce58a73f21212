/*
 * Answers questions about a machine record: which folder it lives in, what a setting holds, which
 * snapshot is meant, and whether it is online, locked, executing or inaccessible. The online test
 * looks the state string up in one table, which session_locked and is_inaccessible build on. The
 * last two also ask the system about a process or a file, so their answer can change while the
 * record stays the same.
 */
#include "model.h"

#include "platform.h"
#include "util.h"

namespace standin {

std::string Machine::folder() const {
    return dir_name(settings_file);
}

std::string Machine::get(const std::string& key, const std::string& fallback) const {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
}

Snapshot* Machine::snapshot(const std::string& uuid_or_name) {
    std::string want = lower(uuid_or_name);
    // A UUID in braces has 38 characters; dropping both braces leaves the 36 to compare. UUIDs are
    // tried before names, so a snapshot named like another one's UUID does not hide it.
    if (want.size() == 38 && want.front() == '{') want = want.substr(1, 36);
    for (Snapshot& s : snapshots)
        if (s.uuid == want) return &s;
    for (Snapshot& s : snapshots)
        if (s.name == uuid_or_name) return &s;
    return nullptr;
}

static const StateInfo kStates[] = {
    {"poweroff", "PoweredOff", "powered off", false},
    {"saved", "Saved", "saved", false},
    {"aborted", "Aborted", "aborted", false},
    {"running", "Running", "running", true},
    {"paused", "Paused", "paused", true},
    {"starting", "Starting", "starting", true},
    {"stopping", "Stopping", "stopping", true},
    {"saving", "Saving", "saving", true},
    {"restoring", "Restoring", "restoring", true},
    {"livesnapshotting", "LiveSnapshotting", "live snapshotting", true},
    {"deletingsnapshotlive", "DeletingSnapshotOnline", "deleting snapshot live", true},
    {"deletingsnapshotlivepaused", "DeletingSnapshotPaused", "deleting snapshot live paused", true},
    {"gurumeditation", "GuruMeditation", "guru meditation", true},
};

const StateInfo& state_info(const std::string& machine_state) {
    for (const StateInfo& s : kStates)
        if (machine_state == s.machine) return s;
    // An unknown state gets the first row, poweroff, and so counts as offline; keep that row
    // first.
    return kStates[0];
}

bool is_online(const std::string& machine_state) {
    return state_info(machine_state).online;
}

bool session_locked(const Machine& m) {
    return is_online(m.state) || (m.pid > 0 && process_alive(m.pid));
}

bool settings_damaged(const Machine& m) {
    // A missing file is not damaged; is_inaccessible tests for that separately.
    if (m.settings_file.empty() || !file_exists(m.settings_file)) return false;
    std::string text;
    return !read_file_head(m.settings_file, text, 64) || !starts_with(text, "standin-machine\t");
}

bool is_inaccessible(const Machine& m) {
    // An online machine stays accessible whatever has become of its file.
    return !is_online(m.state) && !m.settings_file.empty() &&
           (!file_exists(m.settings_file) || settings_damaged(m));
}

bool is_executing(const std::string& machine_state) {
    return machine_state == "running" || machine_state == "livesnapshotting" ||
           machine_state == "deletingsnapshotlive";
}

}  // namespace standin
