/*
 * Keeps the machines and media in a text file of tagged records and shares it between processes. A
 * Registry opened in locked mode takes the file lock, loads the records, marks machines whose
 * process has died and holds the lock until release; callers change the public lists and call
 * commit to save them. Commit also rewrites the settings file of each machine whose own text has
 * changed since it was loaded or last written. The writing and reading functions must agree on the
 * order of fields, as these are known by position only.
 */
#include "registry.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "output.h"
#include "platform.h"
#include "record_io.h"
#include "util.h"
#include "uuid.h"

namespace standin {

namespace {

// The first field of a file tells its kind; parse_registry_text accepts both, so one reader serves
// the registry and the settings files.
const char kRegistryTag[] = "standin-registry";
const char kSettingsTag[] = "standin-machine";

// Six decimals keep times to the microsecond.
std::string num(double v) {
    return strformat("%.6f", v);
}
std::string num(long long v) {
    return strformat("%lld", v);
}
std::string flag(bool b) {
    return b ? "1" : "0";
}

// A position past the end reads as an empty string, which the two functions below turn into 0 and
// flags into false. A short record therefore parses, with its last fields blank.
const std::string& field(const std::vector<std::string>& r, size_t i) {
    static const std::string empty;
    return i < r.size() ? r[i] : empty;
}
long long int_field(const std::vector<std::string>& r, size_t i) {
    return atoll(field(r, i).c_str());
}
double double_field(const std::vector<std::string>& r, size_t i) {
    return atof(field(r, i).c_str());
}

void put_medium(std::string& out, const Medium& m) {
    put_record(out,
               {"medium", m.uuid, m.location, m.device, m.type, m.parent, m.format, m.registry});
}

// The "machine" record has to come first: the reader gives every record after it to that machine
// until the next "machine" record. A new field belongs at the end of its record, with the matching
// position added in parse_registry_text.
void put_machine(std::string& out, const Machine& m) {
    put_record(out, {"machine", m.uuid, m.name, m.settings_file});
    put_record(out, {"run", m.state, num(m.state_time), num(static_cast<long long>(m.pid)),
                     num(m.launch_time), m.saved_state, m.resume_from,
                     num(static_cast<long long>(m.next_seq))});
    put_record(out, {"net", num(m.net_received), num(m.net_sent), num(m.net_since), num(m.rx_rate),
                     num(m.tx_rate)});
    for (const auto& kv : m.settings) put_record(out, {"set", kv.first, kv.second});
    for (const StorageController& c : m.controllers)
        put_record(out, {"ctl", c.name, c.bus, c.chipset, num(static_cast<long long>(c.ports)),
                         flag(c.host_io_cache), flag(c.bootable)});
    for (const Attachment& a : m.attachments)
        put_record(out, {"att", a.controller, num(static_cast<long long>(a.port)),
                         num(static_cast<long long>(a.device)), a.type, a.medium});
    for (const SharedFolder& s : m.shared_folders)
        put_record(out, {"sf", s.name, s.host_path, flag(s.readonly), flag(s.automount)});
    for (const BandwidthGroup& b : m.bandwidth_groups)
        put_record(out, {"bw", b.name, b.type, num(b.limit)});
    for (const NatRule& r : m.nat_rules)
        put_record(out, {"pf", num(static_cast<long long>(r.nic)), r.name, r.proto, r.host_ip,
                         num(static_cast<long long>(r.host_port)), r.guest_ip,
                         num(static_cast<long long>(r.guest_port))});
    for (const Snapshot& s : m.snapshots)
        put_record(out, {"snap", s.uuid, s.parent, s.name, s.description, num(s.time),
                         flag(s.online), s.guest_state, s.saved_by});
    if (!m.current_snapshot.empty()) put_record(out, {"cur", m.current_snapshot});
    for (const Request& r : m.requests)
        put_record(out, {"req", num(static_cast<long long>(r.seq)), r.action, r.arg});
    for (const Ack& a : m.acks)
        put_record(out, {"ack", num(static_cast<long long>(a.seq)), a.error});
}

}  // namespace

// Appends what it finds to the two lists, without clearing them, and may have added some entries
// before it returns false. svc_start may be null when the caller has no use for it.
bool parse_registry_text(const std::string& text, std::vector<Machine>& machines,
                         std::vector<Medium>& media, double* svc_start) {
    std::vector<std::vector<std::string>> records = parse_records(text);
    // An empty text is a valid file without entries, but one that has only empty lines is refused.
    if (records.empty()) return text.empty();
    const std::string& tag = records[0][0];
    if (tag != kRegistryTag && tag != kSettingsTag) return false;
    Machine* m = nullptr;
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string>& r = records[i];
        const std::string& kind = r[0];
        if (kind == "svc") {
            if (svc_start != nullptr) *svc_start = double_field(r, 1);
        } else if (kind == "medium") {
            // Media belong to no machine here, so their records may stand before the machines, as
            // commit writes them, or after, as settings_text does.
            media.push_back({field(r, 1), field(r, 2), field(r, 3), field(r, 4), field(r, 5),
                             field(r, 6), field(r, 7)});
        } else if (kind == "machine") {
            machines.emplace_back();
            // The pointer leads into the vector, which may move its elements when it grows; it is
            // set anew right after each addition.
            m = &machines.back();
            m->uuid = field(r, 1);
            m->name = field(r, 2);
            m->settings_file = field(r, 3);
        } else if (m == nullptr) {
            // Only "svc" and "medium" may precede the first machine. After it, a record of an
            // unknown kind is skipped and the rest still loads.
            return false;
        } else if (kind == "run") {
            m->state = field(r, 1);
            m->state_time = double_field(r, 2);
            m->pid = static_cast<long>(int_field(r, 3));
            m->launch_time = double_field(r, 4);
            m->saved_state = field(r, 5);
            m->resume_from = field(r, 6);
            m->next_seq = static_cast<long>(int_field(r, 7));
        } else if (kind == "net") {
            m->net_received = double_field(r, 1);
            m->net_sent = double_field(r, 2);
            m->net_since = double_field(r, 3);
            m->rx_rate = double_field(r, 4);
            m->tx_rate = double_field(r, 5);
        } else if (kind == "set") {
            m->settings[field(r, 1)] = field(r, 2);
        } else if (kind == "ctl") {
            m->controllers.push_back({field(r, 1), field(r, 2), field(r, 3),
                                      static_cast<int>(int_field(r, 4)), field(r, 5) == "1",
                                      field(r, 6) == "1"});
        } else if (kind == "att") {
            m->attachments.push_back({field(r, 1), static_cast<int>(int_field(r, 2)),
                                      static_cast<int>(int_field(r, 3)), field(r, 4), field(r, 5)});
        } else if (kind == "sf") {
            m->shared_folders.push_back(
                {field(r, 1), field(r, 2), field(r, 3) == "1", field(r, 4) == "1"});
        } else if (kind == "bw") {
            m->bandwidth_groups.push_back({field(r, 1), field(r, 2), int_field(r, 3)});
        } else if (kind == "pf") {
            m->nat_rules.push_back({static_cast<int>(int_field(r, 1)), field(r, 2), field(r, 3),
                                    field(r, 4), static_cast<int>(int_field(r, 5)), field(r, 6),
                                    static_cast<int>(int_field(r, 7))});
        } else if (kind == "snap") {
            m->snapshots.push_back({field(r, 1), field(r, 2), field(r, 3), field(r, 4),
                                    double_field(r, 5), field(r, 6) == "1", field(r, 7),
                                    field(r, 8)});
        } else if (kind == "cur") {
            m->current_snapshot = field(r, 1);
        } else if (kind == "req") {
            m->requests.push_back({static_cast<long>(int_field(r, 1)), field(r, 2), field(r, 3)});
        } else if (kind == "ack") {
            m->acks.push_back({static_cast<long>(int_field(r, 1)), field(r, 2)});
        }
    }
    return true;
}

// The guest's own sending rate, capped by the network group of its first adapter: with a rate of
// 3000000 and a limit of 1000000 the result is 1000000. A group of type "disk" or with a higher
// limit changes nothing.
double send_rate(const Machine& m) {
    std::string group = m.get("nicbandwidthgroup1", "none");
    for (const BandwidthGroup& b : m.bandwidth_groups) {
        if (b.name == group && b.type == "network" && b.limit < m.tx_rate) {
            return static_cast<double>(b.limit);
        }
    }
    return m.tx_rate;
}

void net_bytes(const Machine& m, double now, double& received, double& sent) {
    // A stretch that has not begun, or a clock that went back behind its start, adds nothing.
    // Begun at 100 with a receiving rate of 500 and 2000 bytes counted before, the total at 110 is
    // 2000 + 10 * 500 = 7000.
    double seconds = m.net_since > 0 && now > m.net_since ? now - m.net_since : 0;
    received = m.net_received + seconds * m.rx_rate;
    sent = m.net_sent + seconds * send_rate(m);
}

// Adds the running stretch to the totals and begins a new one if the guest executes with its cable
// connected. Call it after changing the state or the cable, but before changing a rate or limit,
// because the past stretch is counted at the rates found now.
void update_net_counting(Machine& m, double now) {
    net_bytes(m, now, m.net_received, m.net_sent);
    m.net_since = 0;
    if (is_executing(m.state) && m.get("cableconnected1", "on") == "on") m.net_since = now;
}

// The lock comes before the load, so that no other locked holder can save between this read and a
// later commit. Dead machines are handled only under the lock because that step writes; a reader
// without it sees them as recorded.
Registry::Registry(const Home& home, Mode mode) : home_(home) {
    if (mode == kLocked) lock();
    load();
    if (mode == kLocked) reap_dead_machines();
}

Registry::~Registry() {
    release();
}

void Registry::lock() {
    // The descriptor closes on exec, so a program started from here does not inherit it.
    lock_fd_ = open(home_.lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0)
        throw ComError{VBOX_E_FILE_ERROR, "Cannot open the registry lock '" + home_.lock() + "'",
                       "VirtualBoxWrap", "IVirtualBox", ""};
    // Holders keep the lock for milliseconds; a lock that stays taken looks
    // to the caller like a service that does not answer.
    double deadline = monotonic_seconds() + 30;
    // The wait doubles from 0.5 ms up to 16 ms, so a short hold costs little time and a long one
    // few attempts.
    double pause = 0.0005;
    for (;;) {
        // The zeroed start and length make the lock cover the whole file. It belongs to the
        // process, and closing any descriptor of that file in the process gives it up.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(lock_fd_, F_SETLK, &fl) == 0) return;
        // These codes mean that another process holds the lock or a signal came in between; any
        // other error would not pass with waiting, so the loop ends at once.
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) break;
        if (monotonic_seconds() > deadline) break;
        sleep_seconds(pause);
        if (pause < 0.01) pause *= 2;
    }
    release();
    throw ComError{CO_E_SERVER_EXEC_FAILURE, "Failed to create the VirtualBox object!",
                   "VirtualBoxClientWrap", "IVirtualBoxClient", ""};
}

// May be called twice: the descriptor is set to -1, so the destructor does nothing after an early
// release.
void Registry::release() {
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
}

void Registry::load() {
    std::string text;
    if (read_file(home_.registry(), text) &&
        !parse_registry_text(text, machines, media, &svc_start)) {
        // A constructor that throws gets no destructor call, so the lock must be given up here.
        release();
        throw ComError{VBOX_E_XML_ERROR, "Failed to load the registry '" + home_.registry() + "'",
                       "VirtualBoxWrap", "IVirtualBox", ""};
    }
    // Without a recorded start the service counts as started now; other processes see that time
    // only after a commit.
    if (svc_start <= 0) svc_start = now_epoch();
    // Remembers each machine's settings text as loaded, which is what commit compares with to find
    // the changed ones.
    for (const Machine& m : machines) written_settings_[m.uuid] = settings_text(m);
}

void Registry::reap_dead_machines() {
    double now = now_epoch();
    bool changed = false;
    for (Machine& m : machines) {
        if (!is_online(m.state)) continue;
        // A machine without a process number may still be starting, so it gets 30 seconds from its
        // launch: launched at 100, it counts as dead once the clock is past 130.
        bool dead = m.pid > 0 ? !process_alive(m.pid) : now - m.launch_time > 30;
        if (!dead) continue;
        // The VM process ended without saying so: VirtualBox calls it aborted.
        m.state = "aborted";
        m.state_time = now;
        m.pid = 0;
        // The state is no longer an executing one, so this closes the last stretch and leaves the
        // counting off.
        update_net_counting(m, now);
        // Every open request is answered with an error under its own number, in the code, tab and
        // message form of Ack, so that whoever waits for it gets a reply.
        for (const Request& r : m.requests)
            m.acks.push_back({r.seq, strformat("0x%08x\tThe VM session was aborted",
                                               static_cast<unsigned>(NS_ERROR_FAILURE))});
        m.requests.clear();
        changed = true;
    }
    if (changed) commit();
}

// Saves the registry first and throws if that fails, before any settings file is touched. A
// settings file that cannot be written raises no error.
void Registry::commit() {
    std::string text;
    put_record(text, {kRegistryTag, "1"});
    put_record(text, {"svc", num(svc_start)});
    for (const Medium& m : media) put_medium(text, m);
    for (Machine& m : machines) {
        // Old answers are only kept for requesters that may still be waiting.
        if (m.acks.size() > 16) m.acks.erase(m.acks.begin(), m.acks.end() - 16);
        put_machine(text, m);
    }
    if (!write_file_atomic(home_.registry(), text))
        throw ComError{VBOX_E_FILE_ERROR, "Could not save the registry '" + home_.registry() + "'",
                       "VirtualBoxWrap", "IVirtualBox", ""};
    for (const Machine& m : machines) {
        std::string settings = settings_text(m);
        // A machine added since the load has no entry yet; the lookup creates an empty one, which
        // differs from its text, so its settings file gets written.
        std::string& written = written_settings_[m.uuid];
        if (settings == written) continue;
        // A folder that was removed behind VirtualBox's back is not recreated,
        // nor a settings file it could not read repaired.
        if (settings_damaged(m)) continue;
        // The text is remembered only after a successful write, so a failed one is tried again at
        // the next commit of this object.
        if (is_dir(m.folder()) && write_file_atomic(m.settings_file, settings)) written = settings;
    }
}

// Builds the text of one machine's settings file from a copy, leaving the live record as it is.
// The same text serves to detect changes, so what is cleared below does not cause a rewrite by
// itself.
std::string Registry::settings_text(const Machine& m) const {
    std::string text;
    put_record(text, {kSettingsTag, "1"});
    // The execution state and pending requests belong to this run only.
    Machine copy = m;
    // A running state would be wrong in a file read later without its process, so it is stored as
    // "aborted"; "saved" and "poweroff" stay.
    if (is_online(copy.state)) copy.state = "aborted";
    copy.pid = 0;
    copy.requests.clear();
    copy.acks.clear();
    copy.net_since = 0;
    put_machine(text, copy);
    // The media the machine uses or holds in its registry, parents first.
    std::vector<const Medium*> own;
    // Adds a medium after its ancestors: for C on B on A, asking for C goes up to A and then
    // appends A, B, C. The lambda calls itself, which is why it needs a std::function with a name.
    std::function<void(const Medium*)> add = [&](const Medium* md) {
        if (md == nullptr) return;
        // Two images can share a parent, and a medium can be both registered and attached; each is
        // listed once.
        for (const Medium* o : own)
            if (o == md) return;
        if (!md->parent.empty()) {
            for (const Medium& p : media)
                if (p.uuid == md->parent) add(&p);
        }
        own.push_back(md);
    };
    for (const Medium& md : media)
        if (md.registry == m.uuid) add(&md);
    // An attached medium is included even when its registry field names another machine or none.
    for (const Attachment& a : m.attachments)
        for (const Medium& md : media)
            if (md.uuid == a.medium) add(&md);
    for (const Medium* md : own) put_medium(text, *md);
    return text;
}

// The pointer leads into the machines list and is not to be kept across adding or removing one.
// Text that is a UUID is tried as such first and then as a name, since a machine may be named like
// one.
Machine* Registry::find_machine(const std::string& name_or_uuid) {
    std::string uuid = normalize_uuid(name_or_uuid);
    if (!uuid.empty()) {
        for (Machine& m : machines)
            if (m.uuid == uuid) return &m;
    }
    // An inaccessible machine is passed over here, so its name does not stand in the way of
    // another machine that has the same one.
    for (Machine& m : machines)
        if (m.name == name_or_uuid && !is_inaccessible(m)) return &m;
    return nullptr;
}

// For commands that need the machine to exist: a failed search becomes the shared "not found"
// error, with the text as the user gave it.
Machine& Registry::machine(const std::string& name_or_uuid) {
    Machine* m = find_machine(name_or_uuid);
    if (m == nullptr) throw machine_not_found(name_or_uuid);
    return *m;
}

Medium* Registry::medium_by_uuid(const std::string& uuid) {
    std::string u = normalize_uuid(uuid);
    // Text that is no UUID normalizes to an empty string, which must not match a medium whose UUID
    // is empty.
    for (Medium& m : media)
        if (!u.empty() && m.uuid == u) return &m;
    return nullptr;
}

// Compares the text exactly, so the caller has to pass the path in the form in which it is stored.
Medium* Registry::medium_by_location(const std::string& location) {
    for (Medium& m : media)
        if (m.location == location) return &m;
    return nullptr;
}

// Takes the machine off the list only; its files and media stay, and the change is saved by the
// next commit. Pass a copy of the UUID, not the field of a listed machine, because the erase moves
// the elements before the text is used again.
void Registry::remove_machine(const std::string& uuid) {
    for (size_t i = 0; i < machines.size(); ++i) {
        if (machines[i].uuid == uuid) {
            machines.erase(machines.begin() + static_cast<long>(i));
            // With the remembered text gone, a machine added again under this UUID has its
            // settings file written anew.
            written_settings_.erase(uuid);
            return;
        }
    }
}

std::vector<const Machine*> Registry::users_of(const std::string& medium_uuid) const {
    std::vector<const Machine*> users;
    for (const Machine& m : machines) {
        for (const Attachment& a : m.attachments) {
            if (a.medium == medium_uuid) {
                users.push_back(&m);
                // One attachment is enough; a machine that uses the medium twice is still listed
                // once.
                break;
            }
        }
    }
    return users;
}

// Finds the direct children only; a caller that wants the whole tree has to repeat this for each
// result. An empty UUID would match the media that have no parent.
std::vector<const Medium*> Registry::children_of(const std::string& medium_uuid) const {
    std::vector<const Medium*> children;
    for (const Medium& m : media)
        if (m.parent == medium_uuid) children.push_back(&m);
    return children;
}

}  // namespace standin
