/*
 * Turns the XML init data into an APP_INIT_DATA record and back, and gives that record its reset,
 * deep copy and comparison. The reader checks the root tag, clears the record and then takes one
 * tag per loop turn: nested elements go to the parsers of their members, scalar ones straight into
 * fields. The writer emits the same tag names, and what it leaves out must equal what the reader
 * assumes for an absent element. A member added to the record therefore needs a line in the reset,
 * the assignment, the comparison, the reader and the writer. The project preferences are a
 * malloc'ed string owned by the record and released with free().
 */
#include "initdata/app_init_data.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <set>
#include <string>

#include "support/error_numbers.h"
#include "support/miofile.h"
#include "support/time_util.h"
#include "support/xml_fragment.h"
#include "support/xml_parser.h"
#include "support/xml_write.h"

namespace {

// strdup() must not be given null, hence the test. The result belongs to the caller and has to be
// released with free(), not delete.
char* dup_or_null(const char* s) {
    return s ? strdup(s) : nullptr;
}

// strcmp() must not be given null, so that case is settled by comparing pointers: two nulls are
// equal, while null and "" differ.
bool same_text(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return !strcmp(a, b);
}

// Reads the number `key` into `value` unless it is not finite, or negative
// with `non_negative` (a CPU count, a duration, an interval or a size): such
// a value is taken for absent, so `value` keeps what it had. The file is
// read again at every preference change; each such value is told in the
// task log once.
bool parse_sane_double(XML_PARSER& xp, const char* key, double& value, bool non_negative) {
    // Read into a local first, so that a rejected value never reaches the member.
    double v;
    // False sends the caller on to its next tag name. A rejected value returns true at the end all
    // the same, because its element has already been consumed and no other name should be tried on
    // it.
    if (!xp.parse_double(key, v)) return false;
    const char* why = nullptr;
    // This test has to stay beside the sign test: NaN < 0 is false, so a NaN would pass the sign
    // test. Minus infinity is caught here too, whatever `non_negative` says.
    if (!std::isfinite(v)) {
        why = "not a finite number";
    } else if (non_negative && v < 0) {
        why = "it cannot be negative";
    } else {
        value = v;
        return true;
    }
    // Kept for the life of the process and shared by all keys and records. The remembered text
    // holds key, value and reason but not the time; with the time in it every re-read would look
    // new. For one key, -1 followed by -2 gives two lines, and -1 read twice gives one.
    static std::set<std::string> told;
    char what[256];
    snprintf(what, sizeof what, "ignoring %s '%g' in init_data.xml: %s", key, v, why);
    if (told.insert(what).second) fprintf(stderr, "%s: %s\n", time_to_string(dtime()), what);
    return true;
}

}  // namespace

// The pointer must be null before clear() runs, because clear() passes it to free(). The remaining
// plain members get their first values from clear().
APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) {
    clear();
}

// The assignment frees the old project_preferences of its target, so the pointer has to start as
// null here as well.
APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) {
    *this = other;
}

// free() accepts null, so a record without preferences needs no test.
APP_INIT_DATA::~APP_INIT_DATA() {
    free(project_preferences);
}

// Written out by hand because a default copy would share the project_preferences pointer, and both
// records would free the same block. The price is that a member added to the struct is not copied
// until it is named here.
APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& a) {
    // Without this return, self-assignment would call memcpy() with source and destination
    // overlapping, which it does not allow.
    if (this == &a) return *this;
    major_version = a.major_version;
    minor_version = a.minor_version;
    release = a.release;
    app_version = a.app_version;
    // Whole arrays are copied, including the bytes behind the terminator. Source and target are
    // the same member of the same type, so one sizeof serves both.
    memcpy(app_name, a.app_name, sizeof(app_name));
    memcpy(symstore, a.symstore, sizeof(symstore));
    memcpy(acct_mgr_url, a.acct_mgr_url, sizeof(acct_mgr_url));
    // The new text is duplicated before the old one is freed, so the source is still intact while
    // it is being read.
    char* prefs = dup_or_null(a.project_preferences);
    free(project_preferences);
    project_preferences = prefs;
    userid = a.userid;
    teamid = a.teamid;
    hostid = a.hostid;
    memcpy(user_name, a.user_name, sizeof(user_name));
    memcpy(team_name, a.team_name, sizeof(team_name));
    memcpy(project_dir, a.project_dir, sizeof(project_dir));
    memcpy(kavri_dir, a.kavri_dir, sizeof(kavri_dir));
    memcpy(wu_name, a.wu_name, sizeof(wu_name));
    memcpy(result_name, a.result_name, sizeof(result_name));
    memcpy(authenticator, a.authenticator, sizeof(authenticator));
    slot = a.slot;
    client_pid = a.client_pid;
    user_total_credit = a.user_total_credit;
    user_expavg_credit = a.user_expavg_credit;
    host_total_credit = a.host_total_credit;
    host_expavg_credit = a.host_expavg_credit;
    resource_share_fraction = a.resource_share_fraction;
    host_info = a.host_info;
    proxy_info = a.proxy_info;
    global_prefs = a.global_prefs;
    starting_elapsed_time = a.starting_elapsed_time;
    using_sandbox = a.using_sandbox;
    vm_extensions_disabled = a.vm_extensions_disabled;
    rsc_fpops_est = a.rsc_fpops_est;
    rsc_fpops_bound = a.rsc_fpops_bound;
    rsc_memory_bound = a.rsc_memory_bound;
    rsc_disk_bound = a.rsc_disk_bound;
    computation_deadline = a.computation_deadline;
    fraction_done_start = a.fraction_done_start;
    fraction_done_end = a.fraction_done_end;
    memcpy(gpu_type, a.gpu_type, sizeof(gpu_type));
    gpu_device_num = a.gpu_device_num;
    gpu_opencl_dev_index = a.gpu_opencl_dev_index;
    gpu_usage = a.gpu_usage;
    ncpus = a.ncpus;
    vbox_window = a.vbox_window;
    no_priority_change = a.no_priority_change;
    process_priority = a.process_priority;
    process_priority_special = a.process_priority_special;
    // Copied like the other members, although clear() and equals_except_app_files() leave this
    // list out.
    app_files = a.app_files;
    checkpoint_period = a.checkpoint_period;
    shm_key = a.shm_key;
    wu_cpu_time = a.wu_cpu_time;
    return *this;
}

void APP_INIT_DATA::clear() {
    major_version = 0;
    minor_version = 0;
    release = 0;
    app_version = 0;
    // Only the first byte of a text member is reset; older characters stay behind it. Such members
    // must therefore be compared as strings, not as raw memory.
    app_name[0] = 0;
    symstore[0] = 0;
    acct_mgr_url[0] = 0;
    // The pointer has to be null or owned at this point. It is set to null right after, so a
    // second clear() or the destructor does not free the block again.
    free(project_preferences);
    project_preferences = nullptr;
    userid = 0;
    teamid = 0;
    hostid = 0;
    user_name[0] = 0;
    team_name[0] = 0;
    project_dir[0] = 0;
    kavri_dir[0] = 0;
    wu_name[0] = 0;
    result_name[0] = 0;
    authenticator[0] = 0;
    slot = 0;
    client_pid = 0;
    user_total_credit = 0;
    user_expavg_credit = 0;
    host_total_credit = 0;
    host_expavg_credit = 0;
    resource_share_fraction = 0;
    host_info.clear_host_info();
    proxy_info.clear();
    // init() rather than defaults(): a re-read must not keep the origin of
    // preferences read before.
    global_prefs.init();
    starting_elapsed_time = 0;
    using_sandbox = false;
    vm_extensions_disabled = false;
    rsc_fpops_est = 0;
    rsc_fpops_bound = 0;
    rsc_memory_bound = 0;
    rsc_disk_bound = 0;
    computation_deadline = 0;
    fraction_done_start = 0;
    fraction_done_end = 0;
    gpu_type[0] = 0;
    // The device numbers and the two priorities reset to -1, not 0, so that a 0 given in the file
    // can be told from an element that was absent.
    gpu_device_num = -1;
    gpu_opencl_dev_index = -1;
    gpu_usage = 0;
    ncpus = 0;
    vbox_window = false;
    no_priority_change = false;
    process_priority = -1;
    process_priority_special = -1;
    checkpoint_period = 0;
    shm_key = 0;
    wu_cpu_time = 0;
}

// Text is compared with strcmp(), since the bytes behind the terminator may differ between equal
// records. Doubles are compared exactly, with no tolerance: a value that changed in its last digit
// makes the records unequal. A member not named here can change without this method noticing.
bool APP_INIT_DATA::equals_except_app_files(const APP_INIT_DATA& a) const {
    return major_version == a.major_version && minor_version == a.minor_version &&
           release == a.release && app_version == a.app_version && !strcmp(app_name, a.app_name) &&
           !strcmp(symstore, a.symstore) && !strcmp(acct_mgr_url, a.acct_mgr_url) &&
           same_text(project_preferences, a.project_preferences) && userid == a.userid &&
           teamid == a.teamid && hostid == a.hostid && !strcmp(user_name, a.user_name) &&
           !strcmp(team_name, a.team_name) && !strcmp(project_dir, a.project_dir) &&
           !strcmp(kavri_dir, a.kavri_dir) && !strcmp(wu_name, a.wu_name) &&
           !strcmp(result_name, a.result_name) && !strcmp(authenticator, a.authenticator) &&
           slot == a.slot && client_pid == a.client_pid &&
           user_total_credit == a.user_total_credit && user_expavg_credit == a.user_expavg_credit &&
           host_total_credit == a.host_total_credit && host_expavg_credit == a.host_expavg_credit &&
           resource_share_fraction == a.resource_share_fraction && host_info == a.host_info &&
           proxy_info == a.proxy_info && global_prefs == a.global_prefs &&
           starting_elapsed_time == a.starting_elapsed_time && using_sandbox == a.using_sandbox &&
           vm_extensions_disabled == a.vm_extensions_disabled && rsc_fpops_est == a.rsc_fpops_est &&
           rsc_fpops_bound == a.rsc_fpops_bound && rsc_memory_bound == a.rsc_memory_bound &&
           rsc_disk_bound == a.rsc_disk_bound && computation_deadline == a.computation_deadline &&
           fraction_done_start == a.fraction_done_start &&
           fraction_done_end == a.fraction_done_end && !strcmp(gpu_type, a.gpu_type) &&
           gpu_device_num == a.gpu_device_num && gpu_opencl_dev_index == a.gpu_opencl_dev_index &&
           gpu_usage == a.gpu_usage && ncpus == a.ncpus && vbox_window == a.vbox_window &&
           no_priority_change == a.no_priority_change && process_priority == a.process_priority &&
           process_priority_special == a.process_priority_special &&
           checkpoint_period == a.checkpoint_period && shm_key == a.shm_key &&
           wu_cpu_time == a.wu_cpu_time;
}

// Does not close `f`; that stays with the caller. Success is returned from one place only, the
// branch that sees the end tag of the root. Errors of the two preference readers end the read at
// once, with the record holding what came before them.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid) {
    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    if (!xp.parse_start("app_init_data")) {
        fprintf(stderr, "%s: no start tag in app init data\n", time_to_string(dtime()));
        return ERR_XML_PARSE;
    }
    // Needed when a record is read again: an element missing from the new file would otherwise
    // keep its value from the old one.
    aid.clear();
    aid.fraction_done_start = 0;
    // clear() leaves 0 here. The range from 0 to 1 is the default for a file that names neither
    // bound; such elements, when present, overwrite it further down.
    aid.fraction_done_end = 1;

    // A nonzero result means no further tag could be read. As the regular end returns from inside
    // the loop, leaving it this way is always an error.
    while (!xp.read_tag()) {
        // Stray text between elements is reported but not fatal: with "stray" in front of
        // <slot>2</slot>, the slot is still read as 2.
        if (!xp.last_was_tag) {
            fprintf(stderr, "%s: unexpected text in init_data.xml: %s\n", time_to_string(dtime()),
                    xp.current_tag);
            continue;
        }
        if (xp.tag_is("/app_init_data")) return 0;
        if (xp.tag_is("project_preferences")) {
            // Raw text, read past the scanner straight from the file.
            char* text = nullptr;
            // Reads from `f` directly, which works only as long as the scanner has taken nothing
            // from the stream beyond the start tag. A scanner that read ahead would make this lose
            // the beginning of the text.
            int retval = dup_element(f, "project_preferences", &text);
            if (retval) return retval;
            // A file may hold the element twice; the earlier text is released and the later one
            // wins. The swap comes after the error check, so a failed read leaves the member as it
            // was.
            free(aid.project_preferences);
            aid.project_preferences = text;
            continue;
        }
        if (xp.tag_is("global_preferences")) {
            GLOBAL_PREFS_MASK mask;
            bool found_venue;
            // The venue flag and the mask are demanded by the parser's signature; neither is
            // looked at here.
            int retval = aid.global_prefs.parse(xp, "", found_venue, mask);
            if (retval) return retval;
            continue;
        }
        // The nested reader continues on the same scanner and has to consume the element's
        // contents, or this loop would take the inner tags for members of the record.
        if (xp.tag_is("host_info")) {
            aid.host_info.parse(xp, false);
            continue;
        }
        if (xp.tag_is("proxy_info")) {
            aid.proxy_info.parse(xp);
            continue;
        }
        // From here on each call returns true when it has dealt with the current tag, and
        // `continue` fetches the next one. Integers get no sign test, since -1 is a regular value
        // for shm_key and for the device numbers.
        if (xp.parse_int("major_version", aid.major_version)) continue;
        if (xp.parse_int("minor_version", aid.minor_version)) continue;
        if (xp.parse_int("release", aid.release)) continue;
        if (xp.parse_int("app_version", aid.app_version)) continue;
        // The size passed is that of the member, terminator included: 300 letters for a 256-byte
        // member are cut to 255, and the read goes on.
        if (parse_str_cut(xp, "app_name", aid.app_name, sizeof(aid.app_name))) continue;
        if (parse_str_cut(xp, "symstore", aid.symstore, sizeof(aid.symstore))) continue;
        if (parse_str_cut(xp, "acct_mgr_url", aid.acct_mgr_url, sizeof(aid.acct_mgr_url))) {
            continue;
        }
        if (xp.parse_int("userid", aid.userid)) continue;
        if (xp.parse_int("teamid", aid.teamid)) continue;
        if (xp.parse_int("hostid", aid.hostid)) continue;
        // The string readers unescape already; a second pass would turn a
        // literal "&amp;" in a name into "&".
        if (parse_str_cut(xp, "user_name", aid.user_name, sizeof(aid.user_name))) continue;
        if (parse_str_cut(xp, "team_name", aid.team_name, sizeof(aid.team_name))) continue;
        if (parse_str_cut(xp, "project_dir", aid.project_dir, sizeof(aid.project_dir))) continue;
        if (parse_str_cut(xp, "kavri_dir", aid.kavri_dir, sizeof(aid.kavri_dir))) continue;
        if (parse_str_cut(xp, "authenticator", aid.authenticator, sizeof(aid.authenticator))) {
            continue;
        }
        if (parse_str_cut(xp, "wu_name", aid.wu_name, sizeof(aid.wu_name))) continue;
        if (parse_str_cut(xp, "result_name", aid.result_name, sizeof(aid.result_name))) continue;
        if (xp.parse_int("shm_key", aid.shm_key)) continue;
        if (xp.parse_int("slot", aid.slot)) continue;
        if (xp.parse_int("client_pid", aid.client_pid)) continue;
        // The credits may be negative, so only values that are not finite are dropped: -5 is
        // stored, "nan" is not.
        if (parse_sane_double(xp, "user_total_credit", aid.user_total_credit, false)) continue;
        if (parse_sane_double(xp, "user_expavg_credit", aid.user_expavg_credit, false)) continue;
        if (parse_sane_double(xp, "host_total_credit", aid.host_total_credit, false)) continue;
        if (parse_sane_double(xp, "host_expavg_credit", aid.host_expavg_credit, false)) continue;
        if (parse_sane_double(xp, "resource_share_fraction", aid.resource_share_fraction, false))
            continue;
        if (parse_sane_double(xp, "rsc_fpops_est", aid.rsc_fpops_est, false)) continue;
        if (parse_sane_double(xp, "rsc_fpops_bound", aid.rsc_fpops_bound, false)) continue;
        // With `true` a negative size is dropped, which leaves the 0 from clear() or an earlier
        // good value.
        if (parse_sane_double(xp, "rsc_memory_bound", aid.rsc_memory_bound, true)) continue;
        if (parse_sane_double(xp, "rsc_disk_bound", aid.rsc_disk_bound, true)) continue;
        if (parse_sane_double(xp, "computation_deadline", aid.computation_deadline, false))
            continue;
        if (parse_sane_double(xp, "wu_cpu_time", aid.wu_cpu_time, true)) continue;
        if (parse_sane_double(xp, "starting_elapsed_time", aid.starting_elapsed_time, true))
            continue;
        if (xp.parse_bool("using_sandbox", aid.using_sandbox)) continue;
        if (xp.parse_bool("vm_extensions_disabled", aid.vm_extensions_disabled)) continue;
        if (parse_sane_double(xp, "checkpoint_period", aid.checkpoint_period, true)) continue;
        if (parse_str_cut(xp, "gpu_type", aid.gpu_type, sizeof(aid.gpu_type))) continue;
        if (xp.parse_int("gpu_device_num", aid.gpu_device_num)) continue;
        if (xp.parse_int("gpu_opencl_dev_index", aid.gpu_opencl_dev_index)) continue;
        if (parse_sane_double(xp, "gpu_usage", aid.gpu_usage, false)) continue;
        // For a repeated element the last acceptable value stays: 4 followed by -1 leaves 4.
        if (parse_sane_double(xp, "ncpus", aid.ncpus, true)) continue;
        if (parse_sane_double(xp, "fraction_done_start", aid.fraction_done_start, false)) continue;
        if (parse_sane_double(xp, "fraction_done_end", aid.fraction_done_end, false)) continue;
        if (xp.parse_bool("vbox_window", aid.vbox_window)) continue;
        if (xp.parse_bool("no_priority_change", aid.no_priority_change)) continue;
        if (xp.parse_int("process_priority", aid.process_priority)) continue;
        if (xp.parse_int("process_priority_special", aid.process_priority_special)) continue;
        // Reached by elements that no branch above claimed, among them app_file, which the writer
        // emits. They are passed over, so an unknown element does not make the file unreadable.
        xp.skip_unexpected(false, "parse_init_data_file");
    }
    fprintf(stderr, "%s: parse_init_data_file: no end tag\n", time_to_string(dtime()));
    return ERR_XML_PARSE;
}

namespace {

void write_fixed(MIOFILE& out, const char* name, double v) {
    out.printf("<%s>%f</%s>\n", name, v, name);
}

// An empty text may be left out because the reader starts from an empty member. This holds only
// for members whose default is empty; `value` itself must not be null.
void write_if_set(MIOFILE& out, const char* name, const char* value) {
    if (value[0]) write_str_element(out, name, value);
}

// The opening form includes the line feed that the reader stores after the start tag, and the
// closing form has none. Both must match the stored text byte for byte, or the element would be
// wrapped in a second one.
const char kPrefsOpen[] = "<project_preferences>\n";
const char kPrefsClose[] = "</project_preferences>";

// The reader stores the whole element with a line feed after its start tag;
// such text is written back so that it reads to itself. Other text is
// wrapped.
void write_project_preferences(MIOFILE& out, const char* text) {
    size_t n = strlen(text);
    size_t open = strlen(kPrefsOpen);
    size_t close = strlen(kPrefsClose);
    // The length test comes first: it keeps `text + n - close` from pointing before the start of a
    // short text, and it keeps the two tags from sharing characters. Each of them is 22 characters
    // long, so a stored element has at least 44.
    if (n >= open + close && !strncmp(text, kPrefsOpen, open) &&
        !strcmp(text + n - close, kPrefsClose)) {
        // Start tag and line feed are skipped and the tag is written without the line feed, since
        // reading adds it again. Stored "<project_preferences>\n<a/></project_preferences>" goes
        // out with <a/> directly behind the tag and comes back unchanged. Writing the text as it
        // stands would add an empty line on each trip.
        out.printf("<project_preferences>%s\n", text + open);
    } else {
        // The text is XML already and is written unescaped. A bare <a/> comes back from the reader
        // as the whole element, tags included.
        out.printf("<project_preferences>\n%s</project_preferences>\n", text);
    }
}

}  // namespace

// Text values are escaped, since the reader unescapes every one of them.
int write_init_data_file(FILE* f, const APP_INIT_DATA& aid) {
    MIOFILE out;
    out.init_file(f);
    // The order of the elements below is free, as the reader goes by tag name.
    out.printf("<app_init_data>\n");
    write_int_element(out, "major_version", aid.major_version);
    write_int_element(out, "minor_version", aid.minor_version);
    write_int_element(out, "release", aid.release);
    write_int_element(out, "app_version", aid.app_version);
    write_int_element(out, "userid", aid.userid);
    write_int_element(out, "teamid", aid.teamid);
    write_int_element(out, "hostid", aid.hostid);
    write_if_set(out, "app_name", aid.app_name);
    write_if_set(out, "symstore", aid.symstore);
    write_if_set(out, "acct_mgr_url", aid.acct_mgr_url);
    // An empty text is treated like null, so it comes back as null.
    if (aid.project_preferences && aid.project_preferences[0]) {
        write_project_preferences(out, aid.project_preferences);
    }
    write_if_set(out, "team_name", aid.team_name);
    write_if_set(out, "user_name", aid.user_name);
    write_if_set(out, "project_dir", aid.project_dir);
    write_if_set(out, "kavri_dir", aid.kavri_dir);
    write_if_set(out, "authenticator", aid.authenticator);
    write_if_set(out, "wu_name", aid.wu_name);
    write_if_set(out, "result_name", aid.result_name);
    write_int_element(out, "shm_key", aid.shm_key);
    write_int_element(out, "slot", aid.slot);
    write_int_element(out, "client_pid", aid.client_pid);
    write_fixed(out, "wu_cpu_time", aid.wu_cpu_time);
    write_fixed(out, "starting_elapsed_time", aid.starting_elapsed_time);
    write_bool_element(out, "using_sandbox", aid.using_sandbox);
    write_bool_element(out, "vm_extensions_disabled", aid.vm_extensions_disabled);
    write_fixed(out, "user_total_credit", aid.user_total_credit);
    write_fixed(out, "user_expavg_credit", aid.user_expavg_credit);
    write_fixed(out, "host_total_credit", aid.host_total_credit);
    write_fixed(out, "host_expavg_credit", aid.host_expavg_credit);
    write_fixed(out, "resource_share_fraction", aid.resource_share_fraction);
    write_fixed(out, "checkpoint_period", aid.checkpoint_period);
    write_fixed(out, "fraction_done_start", aid.fraction_done_start);
    // Has to be written even when 0: the reader assumes 1 for an absent element, so a cleared
    // record would come back with 1.
    write_fixed(out, "fraction_done_end", aid.fraction_done_end);
    write_str_element(out, "gpu_type", aid.gpu_type);
    // Also written when 0, since the reader would turn a missing device number into -1.
    write_int_element(out, "gpu_device_num", aid.gpu_device_num);
    write_int_element(out, "gpu_opencl_dev_index", aid.gpu_opencl_dev_index);
    write_fixed(out, "gpu_usage", aid.gpu_usage);
    write_fixed(out, "ncpus", aid.ncpus);
    write_fixed(out, "rsc_fpops_est", aid.rsc_fpops_est);
    write_fixed(out, "rsc_fpops_bound", aid.rsc_fpops_bound);
    write_fixed(out, "rsc_memory_bound", aid.rsc_memory_bound);
    write_fixed(out, "rsc_disk_bound", aid.rsc_disk_bound);
    write_fixed(out, "computation_deadline", aid.computation_deadline);
    write_bool_element(out, "vbox_window", aid.vbox_window);
    write_bool_element(out, "no_priority_change", aid.no_priority_change);
    write_int_element(out, "process_priority", aid.process_priority);
    write_int_element(out, "process_priority_special", aid.process_priority_special);
    aid.host_info.write(out, true, true);
    aid.proxy_info.write(out);
    aid.global_prefs.write(out);
    // One element per name, in list order. This goes one way only: the reader skips these elements
    // and leaves its own list alone.
    for (const std::string& name : aid.app_files) write_str_element(out, "app_file", name.c_str());
    out.printf("</app_init_data>\n");
    return 0;
}
