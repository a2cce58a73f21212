/*
 * Reads the job description, vbox_job.xml, into a VBOX_JOB record. The parse() without arguments
 * opens the file and hands it to the one taking a parser, which offers each tag to a chain of
 * readers until one claims it. A port_forward element goes to parse_rule(), shared with
 * VBOX_PORT_FORWARD::parse(), and is then expanded into one rule per port. Parsing never resets
 * the record, so the defaults must already be in place from clear(). A bad value or unknown key is
 * logged and skipped; only an unopened file, a wrong root or a missing end tag makes the job
 * reader return an error.
 */
#include "jobfiles/vbox_job.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "tasklog/vboxlogging.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/miofile.h"
#include "support/resolve_filename.h"
#include "support/similar_name.h"
#include "support/str_util.h"
#include "support/xml_parser.h"

namespace {

constexpr int kMaxPort = 65535;
// Each rule costs a VBoxManage call at start-up; no job needs more.
constexpr size_t kMaxPortForwards = 256;

// Reads the number `key` into `value` unless it is not finite, or negative
// with `non_negative` (a duration, an interval, a size, a count or a port):
// such a value is taken for absent, so `value` keeps what it had, and one
// line in the task log names it. `where` begins the line.
bool parse_sane_double(XML_PARSER& xp, const char* where, const char* key, double& value,
                       bool non_negative) {
    // Read into a local first, so that a refused number never reaches the caller's member.
    double v;
    if (!xp.parse_double(key, v)) return false;
    // This test has to come first: a NaN compares false with 0 and positive infinity is not below
    // it, so the sign test alone would let both through.
    if (!std::isfinite(v)) {
        vboxlog_msg("%s: ignoring %s '%g': not a finite number", where, key, v);
    } else if (non_negative && v < 0) {
        vboxlog_msg("%s: ignoring %s '%g': it cannot be negative", where, key, v);
    } else {
        value = v;
    }
    // True means the tag was claimed, not that its value was stored. A refused value must also
    // return true, or the caller would go on to report the tag as unexpected text.
    return true;
}

// The integer counterpart of parse_sane_double(), with the same meaning of true. Zero is accepted
// and there is no upper limit here; the port limit for forwarding rules is applied when
// VBOX_JOB::parse() expands them.
bool parse_non_negative_int(XML_PARSER& xp, const char* where, const char* key, int& value) {
    int v;
    if (!xp.parse_int(key, v)) return false;
    if (v < 0) {
        vboxlog_msg("%s: ignoring %s '%d': it cannot be negative", where, key, v);
    } else {
        value = v;
    }
    return true;
}

const char kJobReader[] = "VBOX_JOB::parse()";

// Every key the job reader takes, for the hint at a key it does not know.
const std::vector<std::string>& job_keys() {
    // Keep this in step with the readers in VBOX_JOB::parse(). A key read there but absent here
    // would still work, but with a value its reader cannot take it would be reported as unknown.
    static const std::vector<std::string> keys = {
        "os_name", "vm_disk_controller_type", "vm_disk_controller_model", "vram_size_mb",
        "memory_size_mb", "job_duration", "minimum_checkpoint_interval",
        "minimum_heartbeat_interval", "fraction_done_filename", "heartbeat_filename",
        "completion_trigger_file", "temporary_exit_trigger_file", "multiattach_vdi_file",
        "enable_cern_dataformat", "enable_network", "network_bridged_mode",
        "enable_shared_directory", "enable_scratch_directory", "enable_floppyio",
        "enable_cache_disk", "enable_isocontextualization", "enable_remotedesktop", "enable_muro",
        "enable_screenshots_on_error", "enable_graphics_support", "enable_vm_savestate_usage",
        "disable_automatic_checkpoints", "boot_iso", "pf_guest_port", "pf_host_port",
        "copy_to_shared", "copy_cmdline_to_shared", "trickle_trigger_file",
        "intermediate_upload_file", "port_forward"};
    return keys;
}

// Unknown keys named in one job description at most.
constexpr size_t kMostKeysNamed = 50;

// The same list for the inside of a port_forward element, matching the readers in parse_rule().
const std::vector<std::string>& rule_keys() {
    static const std::vector<std::string> keys = {"is_remote", "host_port", "guest_port",
                                                  "nports"};
    return keys;
}

// The parser's own line says only that a tag was not taken; a packager
// needs the key named, and the key it most resembles, since the job then
// runs without that setting. `tag` is a start tag ("name" or "name/") that
// no reader took; a known key with a bad value is not named here, nor an
// unknown key a second time.
void warn_unknown_key(const char* file_part, const char* tag,
                      const std::vector<std::string>& known, std::vector<std::string>& warned) {
    std::string key = tag;
    // End tags, comments, declarations and processing instructions are not keys. The empty test
    // comes first because back() on the next line needs at least one character.
    if (key.empty() || key[0] == '/' || key[0] == '!' || key[0] == '?') return;
    // An empty element arrives as "name/"; without its slash it compares equal to the plain key in
    // both lists.
    if (key.back() == '/') key.pop_back();
    if (std::find(known.begin(), known.end(), key) != known.end()) return;
    if (std::find(warned.begin(), warned.end(), key) != warned.end()) return;
    // A file of nothing but made-up keys gets a bounded share of the log.
    if (warned.size() >= kMostKeysNamed) return;
    warned.push_back(key);
    // The key that fills the list is not named itself: 49 different unknown keys get a line each,
    // the 50th gets this closing line instead, and from the 51st on the size test above returns
    // silently.
    if (warned.size() == kMostKeysNamed) {
        vboxlog_msg("WARNING: vbox_job.xml: more unknown keys; they are not named.");
        return;
    }
    std::string near = hc::similar_name(key, known);
    if (near.empty()) {
        vboxlog_msg("WARNING: vbox_job.xml: unknown key '%s'%s is ignored.", key.c_str(),
                    file_part);
    } else {
        vboxlog_msg("WARNING: vbox_job.xml: unknown key '%s'%s is ignored; did you mean '%s'?",
                    key.c_str(), file_part, near.c_str());
    }
}
const char kRuleReader[] = "VBOX_PORT_FORWARD::parse()";

// True when `name` stays inside the directory it is taken relative to: not
// absolute and without a ".." component. The job description comes from
// outside, and the task reads, copies, uploads and deletes these files.
bool stays_inside(const std::string& name) {
    // An empty name passes the first test, since name[0] of an empty std::string is the
    // terminating null character.
    return name[0] != '/' && !has_parent_component(name.c_str());
}

// Reads the string element `key` into `value` when it is safe to use as a
// relative file name; an unsafe one is consumed, logged and dropped.
bool parse_file_name(XML_PARSER& xp, const char* key, std::string& value, bool& accepted) {
    // `accepted` is set only when the element was `key`, so callers may look at it only after a
    // true result. A refused name leaves `value` as it was.
    std::string s;
    if (!xp.parse_string(key, s)) return false;
    accepted = stays_inside(s);
    if (accepted)
        value = s;
    else
        vboxlog_msg("VBOX_JOB::parse(): ignoring %s '%s': it leaves its directory", key, s.c_str());
    return true;
}

// For single names, where the caller need not know about a refusal because the member just keeps
// its earlier value.
bool parse_file_name(XML_PARSER& xp, const char* key, std::string& value) {
    bool accepted;
    return parse_file_name(xp, key, value, accepted);
}

// Each accepted element adds one entry, so repeated elements pile up in document order, duplicates
// included. A refused name adds nothing but still counts as consumed.
bool parse_file_name_list(XML_PARSER& xp, const char* key, std::vector<std::string>& list) {
    std::string s;
    bool accepted;
    if (!parse_file_name(xp, key, s, accepted)) return false;
    if (accepted) list.push_back(s);
    return true;
}

}  // namespace

// Zero stands for "not given" in the two ports, which parse_rule() checks, and for a single port
// in nports.
void VBOX_PORT_FORWARD::clear() {
    host_port = 0;
    guest_port = 0;
    is_remote = false;
    nports = 0;
}

namespace {

// The body of a port_forward element into `pf`; `warned` holds the unknown
// keys already named in this document.
int parse_rule(XML_PARSER& xp, VBOX_PORT_FORWARD& pf, std::vector<std::string>& warned) {
    int& host_port = pf.host_port;
    int& guest_port = pf.guest_port;
    bool& is_remote = pf.is_remote;
    int& nports = pf.nports;
    while (!xp.read_tag()) {
        if (xp.last_was_tag && xp.tag_is("/port_forward")) {
            // A port written as 0, or a negative one that was refused, counts as missing too. The
            // error does not undo anything: `pf` keeps the fields read so far, which
            // VBOX_JOB::parse() relies on.
            if (!host_port) {
                vboxlog_msg("VBOX_PORT_FORWARD::parse(): unspecified host port");
                return ERR_XML_PARSE;
            }
            if (!guest_port) {
                vboxlog_msg("VBOX_PORT_FORWARD::parse(): unspecified guest port");
                return ERR_XML_PARSE;
            }
            return 0;
        }
        if (xp.last_was_tag) {
            if (xp.parse_bool("is_remote", is_remote)) continue;
            if (parse_non_negative_int(xp, kRuleReader, "host_port", host_port)) continue;
            if (parse_non_negative_int(xp, kRuleReader, "guest_port", guest_port)) continue;
            if (parse_non_negative_int(xp, kRuleReader, "nports", nports)) continue;
        }
        vboxlog_msg("VBOX_PORT_FORWARD::parse(): unexpected text %s", xp.current_tag);
        if (xp.last_was_tag) {
            warn_unknown_key(" in a port_forward", xp.current_tag, rule_keys(), warned);
        }
    }
    // Input ended before the end tag of the rule.
    return ERR_XML_PARSE;
}

}  // namespace

// Fields the element does not mention keep their earlier values, so a reused record needs clear()
// first. The list of named keys lasts for this one call, whereas a whole job shares one list over
// its rules.
int VBOX_PORT_FORWARD::parse(XML_PARSER& xp) {
    std::vector<std::string> warned;
    return parse_rule(xp, *this, warned);
}

void VBOX_INTERMEDIATE_UPLOAD::clear() {
    filename.clear();
    requested = false;
    done = false;
}

// These are the values a job gets for the elements it leaves out. Call this before parsing into a
// used record, because the reader appends to the lists and would otherwise mix two jobs.
void VBOX_JOB::clear() {
    os_name.clear();
    vm_disk_controller_type = "sata";
    vm_disk_controller_model = "IntelAHCI";
    vm_graphics_controller_type = "VBoxVGA";
    vram_size_mb = 16;
    memory_size_mb = 0;
    enable_cern_dataformat = false;
    enable_isocontextualization = false;
    enable_cache_disk = false;
    boot_iso = false;
    enable_network = false;
    network_bridged_mode = false;
    enable_shared_directory = false;
    enable_scratch_directory = false;
    enable_floppyio = false;
    enable_remotedesktop = false;
    enable_muro = false;
    enable_graphics_support = false;
    enable_screenshots_on_error = false;
    enable_vm_savestate_usage = false;
    disable_automatic_checkpoints = false;
    job_duration = 0;
    fraction_done_filename.clear();
    heartbeat_filename.clear();
    minimum_heartbeat_interval = 600;
    pf_guest_port = 0;
    pf_host_port = 0;
    port_forwards.clear();
    minimum_checkpoint_interval = 600;
    copy_to_shared.clear();
    copy_cmdline_to_shared = false;
    trickle_trigger_files.clear();
    intermediate_uploads.clear();
    completion_trigger_file.clear();
    temporary_exit_trigger_file.clear();
    multiattach_vdi_file.clear();
}

int VBOX_JOB::parse() {
    char path[1024];
    kavri_resolve_filename("vbox_job.xml", path, sizeof(path));
    FILE* f = kavri_fopen(path, "r");
    if (!f) {
        // The log names the resolved path, which can differ from the plain file name.
        vboxlog_msg("VBOX_JOB::parse(): can't open job file %s", path);
        return ERR_FOPEN;
    }
    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    int retval = parse(xp);
    // The parser reads through `mf` from this stream, so it can be closed only once parsing is
    // over.
    fclose(f);
    return retval;
}

// Returns 0 only at the end tag and reads nothing after it. With a wrong root the record is
// untouched; when input ends early it keeps what was read. If a single-valued element appears
// twice, the later accepted value wins.
int VBOX_JOB::parse(XML_PARSER& xp) {
    if (!xp.parse_start("vbox_job")) return ERR_XML_PARSE;
    bool rules_cut = false;
    // Shared with parse_rule(), so an unknown key is named once per document and the limit on
    // named keys covers the job and its rules together.
    std::vector<std::string> warned;
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) {
            vboxlog_msg("VBOX_JOB::parse(): unexpected text %s", xp.current_tag);
            continue;
        }
        if (xp.tag_is("/vbox_job")) return 0;

        // A reader that returns false has not claimed the tag, so it falls through to the next
        // one. Each claimed tag must end in continue, or it would reach the unexpected-text lines
        // at the bottom.
        if (xp.parse_string("vm_disk_controller_type", vm_disk_controller_type)) continue;
        if (xp.parse_string("vm_disk_controller_model", vm_disk_controller_model)) continue;
        if (xp.parse_string("os_name", os_name)) continue;
        // The clamp also runs after a refused value, on whatever the member held. From the
        // default, -5 is refused and leaves 16, while 8 becomes 16 and 200 becomes 128.
        if (parse_sane_double(xp, kJobReader, "vram_size_mb", vram_size_mb, true)) {
            if (vram_size_mb < 16) vram_size_mb = 16;
            if (vram_size_mb > 128) vram_size_mb = 128;
            continue;
        }
        if (parse_sane_double(xp, kJobReader, "memory_size_mb", memory_size_mb, true)) continue;
        if (parse_sane_double(xp, kJobReader, "job_duration", job_duration, true)) continue;
        if (parse_sane_double(xp, kJobReader, "minimum_checkpoint_interval",
                              minimum_checkpoint_interval, true)) {
            continue;
        }
        if (parse_sane_double(xp, kJobReader, "minimum_heartbeat_interval",
                              minimum_heartbeat_interval, true)) {
            continue;
        }
        if (parse_file_name(xp, "fraction_done_filename", fraction_done_filename)) continue;
        if (parse_file_name(xp, "heartbeat_filename", heartbeat_filename)) continue;
        if (parse_file_name(xp, "completion_trigger_file", completion_trigger_file)) continue;
        if (parse_file_name(xp, "temporary_exit_trigger_file", temporary_exit_trigger_file))
            continue;
        if (parse_file_name(xp, "multiattach_vdi_file", multiattach_vdi_file)) continue;
        if (xp.parse_bool("enable_cern_dataformat", enable_cern_dataformat)) continue;
        if (xp.parse_bool("enable_network", enable_network)) continue;
        if (xp.parse_bool("network_bridged_mode", network_bridged_mode)) continue;
        if (xp.parse_bool("enable_shared_directory", enable_shared_directory)) continue;
        if (xp.parse_bool("enable_scratch_directory", enable_scratch_directory)) continue;
        if (xp.parse_bool("enable_floppyio", enable_floppyio)) continue;
        if (xp.parse_bool("enable_cache_disk", enable_cache_disk)) continue;
        if (xp.parse_bool("enable_isocontextualization", enable_isocontextualization)) continue;
        if (xp.parse_bool("enable_remotedesktop", enable_remotedesktop)) continue;
        if (xp.parse_bool("enable_muro", enable_muro)) continue;
        if (xp.parse_bool("enable_screenshots_on_error", enable_screenshots_on_error)) continue;
        if (xp.parse_bool("enable_graphics_support", enable_graphics_support)) continue;
        if (xp.parse_bool("enable_vm_savestate_usage", enable_vm_savestate_usage)) continue;
        if (xp.parse_bool("disable_automatic_checkpoints", disable_automatic_checkpoints)) continue;
        if (xp.parse_bool("boot_iso", boot_iso)) continue;
        if (parse_non_negative_int(xp, kJobReader, "pf_guest_port", pf_guest_port)) continue;
        if (parse_non_negative_int(xp, kJobReader, "pf_host_port", pf_host_port)) continue;
        if (parse_file_name_list(xp, "copy_to_shared", copy_to_shared)) continue;
        if (xp.parse_bool("copy_cmdline_to_shared", copy_cmdline_to_shared)) continue;
        if (parse_file_name_list(xp, "trickle_trigger_file", trickle_trigger_files)) continue;
        // Declared inside the loop so that it is empty for each tag. It ends up with one name, or
        // with none when the name was refused, and then no upload is recorded.
        std::vector<std::string> uploads;
        if (parse_file_name_list(xp, "intermediate_upload_file", uploads)) {
            for (const std::string& name : uploads) {
                VBOX_INTERMEDIATE_UPLOAD u;
                u.filename = name;
                intermediate_uploads.push_back(u);
            }
            continue;
        }
        if (xp.tag_is("port_forward")) {
            VBOX_PORT_FORWARD pf;
            // The rule is kept even when incomplete; the caller decides.
            parse_rule(xp, pf, warned);
            // A rule without nports forwards one port. With host_port 8080, guest_port 80 and
            // nports 3, the loop adds 8080 to 80, 8081 to 81 and 8082 to 82.
            int count = pf.nports == 0 ? 1 : pf.nports;
            for (int i = 0; i < count; ++i) {
                // Tested for each port rather than each element, so a range that crosses the limit
                // is kept up to it, and a huge nports ends here instead of running its full count.
                // The flag limits the message to one per document.
                if (port_forwards.size() >= kMaxPortForwards) {
                    if (!rules_cut) {
                        vboxlog_msg("VBOX_JOB::parse(): port forwarding cut at %zu rules",
                                    kMaxPortForwards);
                    }
                    rules_cut = true;
                    break;
                }
                // Summed in 64 bits because the ports have no upper limit yet, and a large one
                // plus `i` could overflow an int before the comparison below.
                int64_t host = int64_t{pf.host_port} + i;
                int64_t guest = int64_t{pf.guest_port} + i;
                // Both numbers only grow with `i`, so nothing later in the range could fit either.
                // A range from host port 65534 with nports 5 keeps 65534 and 65535 and stops at
                // `i` = 2.
                if (host > kMaxPort || guest > kMaxPort) {
                    vboxlog_msg("VBOX_JOB::parse(): port_forward range cut at port %d", kMaxPort);
                    break;
                }
                // The copy carries is_remote over to each port. Its nports goes back to 0 because
                // the stored rule now stands for a single port.
                VBOX_PORT_FORWARD r = pf;
                r.host_port = static_cast<int>(host);
                r.guest_port = static_cast<int>(guest);
                r.nports = 0;
                port_forwards.push_back(r);
            }
            continue;
        }
        // Reached by unknown keys and also by known ones whose value their reader did not take;
        // warn_unknown_key() tells them apart by looking the key up in job_keys().
        vboxlog_msg("VBOX_JOB::parse(): unexpected text %s", xp.current_tag);
        warn_unknown_key("", xp.current_tag, job_keys(), warned);
    }
    return ERR_XML_PARSE;
}
