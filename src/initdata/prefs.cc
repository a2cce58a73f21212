/*
 * Reads computing preferences from XML, holds their defaults and writes them back. A full reading
 * starts from the defaults with the switches reset, while parse_override alone changes the record
 * it is given, and both record in a mask which settings the document gave. A venue whose name
 * matches replaces the general settings read before it and ends the reading there. Limits stated
 * as percentages are partly kept as fractions, so writing converts them back in a way that gives
 * exactly the same fraction on the next reading. Day windows are collected separately and stored
 * only once their element is complete.
 */
#include "initdata/prefs.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/time_util.h"
#include "support/xml_fragment.h"
#include "support/xml_write.h"

void WEEK_PREFS::clear() {
    for (TIME_SPAN& d : days) d = TIME_SPAN();
}

// A day outside 0 to 6 is ignored, which keeps the index inside the array. The hours are stored
// unchecked. Setting present is what makes write emit the window, and a second call for the same
// day replaces the first.
void WEEK_PREFS::set(int day, double start_hour, double end_hour) {
    if (day < 0 || day > 6) return;
    days[day].present = true;
    days[day].start_hour = start_hour;
    days[day].end_hour = end_hour;
}

// Equal start and end hours stand for a window that was not given: parse_override removes the mask
// flags of such a pair, and parse_day does not store one.
void TIME_PREFS::clear() {
    start_hour = 0;
    end_hour = 0;
    week.clear();
}

// The hours are compared even for days that are not present, so a span that was switched off but
// kept its old hours differs from a fresh one.
bool operator==(const TIME_PREFS& a, const TIME_PREFS& b) {
    if (a.start_hour != b.start_hour || a.end_hour != b.end_hour) return false;
    for (int i = 0; i < 7; i++) {
        const TIME_SPAN& x = a.week.days[i];
        const TIME_SPAN& y = b.week.days[i];
        if (x.present != y.present || x.start_hour != y.start_hour || x.end_hour != y.end_hour) {
            return false;
        }
    }
    return true;
}

void GLOBAL_PREFS_MASK::clear() {
    for (bool& f : flags) f = false;
}

// The override flag is set here because init leaves it alone. A later parse, which calls init,
// therefore keeps whatever value the owner gave it.
GLOBAL_PREFS::GLOBAL_PREFS() {
    override_file_present = false;
    init();
}

// Resets the settings only. The modification time, the source names and host_specific are left as
// they are, because parse_override calls this in the middle of a document when the matching venue
// starts, and those may already have been read.
void GLOBAL_PREFS::defaults() {
    battery_charge_min_pct = 90;
    battery_max_temperature = 40;
    confirm_before_connecting = true;
    cpu_scheduling_period_minutes = 60;
    cpu_times.clear();
    cpu_usage_limit = 100;
    daily_xfer_limit_mb = 0;
    daily_xfer_period_days = 0;
    disk_interval = 60;
    disk_max_used_gb = 0;
    disk_max_used_pct = 90;
    disk_min_free_gb = 0.1;
    dont_verify_images = false;
    hangup_if_dialed = false;
    idle_time_to_run = 3;
    leave_apps_in_memory = false;
    max_bytes_sec_down = 0;
    max_bytes_sec_up = 0;
    max_cpus = 0;
    max_ncpus_pct = 0;
    net_times.clear();
    network_wifi_only = false;
    // These three niu_ values last only until a document is read to its global_preferences end
    // tag: any that the document did not give is then replaced by the setting of the same kind
    // without the prefix.
    niu_cpu_usage_limit = 100;
    niu_max_ncpus_pct = 100;
    niu_suspend_cpu_usage = 50;
    // Kept as a fraction, though the document states a percentage: 0.5 here corresponds to 50 in
    // the element ram_max_used_busy_pct. The idle and vm limits work the same way.
    ram_max_used_busy_frac = 0.5;
    ram_max_used_idle_frac = 0.9;
    run_gpu_if_user_active = false;
    run_if_user_active = true;
    run_on_batteries = false;
    suspend_cpu_usage = 25;
    suspend_if_no_recent_input = 60;
    vm_max_used_frac = 0.75;
    work_buf_additional_days = 0.5;
    work_buf_min_days = 0.1;
}

// Unlike defaults, this also forgets where the preferences came from and when they were changed,
// so it suits the start of a new document but not the start of a venue.
void GLOBAL_PREFS::init() {
    defaults();
    mod_time = 0;
    source_project[0] = 0;
    source_scheduler[0] = 0;
    host_specific = false;
}

// A document states every switch it wants on, so the switches start off.
void GLOBAL_PREFS::clear_bools() {
    run_if_user_active = false;
    run_on_batteries = false;
    leave_apps_in_memory = false;
    confirm_before_connecting = false;
    dont_verify_images = false;
    hangup_if_dialed = false;
    network_wifi_only = true;
}

// The order matters: clear_bools has to come after init, which would set the switches back to
// their defaults. run_if_user_active, for example, is true by default but ends up false when the
// document leaves it out. To lay a second document over existing settings, call parse_override
// instead, which has no such reset at its start.
int GLOBAL_PREFS::parse(XML_PARSER& xp, const char* venue, bool& found_venue,
                        GLOBAL_PREFS_MASK& mask) {
    init();
    clear_bools();
    return parse_override(xp, venue, found_venue, mask);
}

// If the file can't be opened, the preferences and found_venue stay as they were. The mask is
// local and is lost on return, so a caller that needs to know which settings were given has to
// call parse itself. The file is closed on success and on a parse error alike.
int GLOBAL_PREFS::parse_file(const char* path, const char* venue, bool& found_venue) {
    FILE* f = kavri_fopen(path, "r");
    if (!f) return ERR_FOPEN;
    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    GLOBAL_PREFS_MASK mask;
    int retval = parse(xp, venue, found_venue, mask);
    fclose(f);
    return retval;
}

namespace {

// The comparisons are written so that NaN fails them: a value that is not a
// number gets the fallback of its rule.
double at_least_zero(double v) {
    // So -3 becomes 0 and 2.5 stays 2.5.
    return v >= 0 ? v : 0;
}

}  // namespace

// Returns 0 at the global_preferences end tag or at the end of the matching venue, whichever comes
// first. Settings the document does not mention keep their current values, unless a matching venue
// starts, which resets them. Branches differ in what they do with a value out of range: some take
// it as it is, some replace it and some ignore it, and only an ignored one leaves the mask flag
// unset.
int GLOBAL_PREFS::parse_override(XML_PARSER& xp, const char* venue, bool& found_venue,
                                 GLOBAL_PREFS_MASK& mask) {
    // Both outputs are reset before anything is read, so they describe this document alone, even
    // if the input ends early.
    found_venue = false;
    mask.clear();
    // Together the two flags give three states: outside a venue, where general settings are taken;
    // inside a venue with another name, where everything is passed over up to its end tag; and
    // inside the matching one, where settings are taken again.
    bool in_venue = false;
    bool in_correct_venue = false;
    char attrs[1024];
    double d;
    while (!xp.read_tag(attrs, sizeof(attrs))) {
        if (!xp.last_was_tag) continue;
        const char* tag = xp.current_tag;
        if (in_venue) {
            if (xp.tag_is("/venue")) {
                // Ends the reading, so general settings or other venues further on can't overwrite
                // the venue's values.
                if (in_correct_venue) return 0;
                in_venue = false;
                continue;
            }
            if (!in_correct_venue) continue;
        } else if (strstr(tag, "venue")) {
            // Only a start tag opens a venue: a stray end tag or an empty
            // venue element holds no preferences.
            size_t n = strlen(tag);
            if (tag[0] == '/' || tag[n - 1] == '/') continue;
            char name[256];
            parse_attr(attrs, "name", name, sizeof(name));
            in_venue = true;
            // The names must match exactly, including case.
            in_correct_venue = !strcmp(name, venue);
            if (in_correct_venue) {
                // A venue replaces the general settings and does not add to them. If the general
                // part set cpu_usage_limit to 50 and the venue does not mention it, the result is
                // the default of 100, and its mask flag is cleared as well.
                defaults();
                clear_bools();
                mask.clear();
                found_venue = true;
            }
            continue;
        }

        // The start tag is accepted here, so it makes no difference whether the caller has already
        // consumed it.
        if (xp.tag_is("global_preferences")) continue;
        if (xp.tag_is("/global_preferences")) {
            // Equal hours describe no window, so the pair is reported as not given even if the
            // document stated both, say 9 and 9. This can't be decided earlier, because the two
            // hours arrive as separate elements in either order.
            if (cpu_times.start_hour == cpu_times.end_hour) {
                mask.flags[GLOBAL_PREFS_MASK::END_HOUR] = false;
                mask.flags[GLOBAL_PREFS_MASK::START_HOUR] = false;
            }
            if (net_times.start_hour == net_times.end_hour) {
                mask.flags[GLOBAL_PREFS_MASK::NET_END_HOUR] = false;
                mask.flags[GLOBAL_PREFS_MASK::NET_START_HOUR] = false;
            }
            // The fallback goes by the mask and not by the value, because a stored 100 may be a
            // default or a choice. With cpu_usage_limit at 60 and no niu_cpu_usage_limit, the
            // latter becomes 60 too. It has to wait for the end tag, since the element it copies
            // from may come last.
            if (!mask.is_set(GLOBAL_PREFS_MASK::NIU_MAX_NCPUS_PCT)) {
                niu_max_ncpus_pct = max_ncpus_pct;
            }
            if (!mask.is_set(GLOBAL_PREFS_MASK::NIU_CPU_USAGE_LIMIT)) {
                niu_cpu_usage_limit = cpu_usage_limit;
            }
            if (!mask.is_set(GLOBAL_PREFS_MASK::NIU_SUSPEND_CPU_USAGE)) {
                niu_suspend_cpu_usage = suspend_cpu_usage;
            }
            return 0;
        }
        // Day windows go straight into cpu_times and net_times, and no mask flag records them.
        if (xp.tag_is("day_prefs")) {
            // A bad day is dropped; the rest of the document still counts.
            parse_day(xp);
            continue;
        }
        if (parse_str_cut(xp, "source_project", source_project, sizeof(source_project))) continue;
        if (parse_str_cut(xp, "source_scheduler", source_scheduler, sizeof(source_scheduler))) {
            continue;
        }
        // A time ahead of this host's clock is pulled back to the present, so the stored time does
        // not lie in the future.
        if (xp.parse_double("mod_time", d)) {
            double now = dtime();
            mod_time = d > now ? now : d;
            continue;
        }
        // Settings without a range rule are read straight into their member, as here. Those with a
        // rule are read into a local first, so that a bad value never reaches the member.
        if (xp.parse_double("battery_charge_min_pct", battery_charge_min_pct)) {
            mask.set(GLOBAL_PREFS_MASK::BATTERY_CHARGE_MIN_PCT);
            continue;
        }
        if (xp.parse_double("battery_max_temperature", battery_max_temperature)) {
            mask.set(GLOBAL_PREFS_MASK::BATTERY_MAX_TEMPERATURE);
            continue;
        }
        if (xp.parse_bool("confirm_before_connecting", confirm_before_connecting)) {
            mask.set(GLOBAL_PREFS_MASK::CONFIRM_BEFORE_CONNECTING);
            continue;
        }
        if (xp.parse_double("cpu_scheduling_period_minutes", d)) {
            // Anything below 0.0001, and NaN, becomes 60 minutes, so the period is never zero or
            // negative. The flag is set even then.
            cpu_scheduling_period_minutes = d >= 0.0001 ? d : 60;
            mask.set(GLOBAL_PREFS_MASK::CPU_SCHEDULING_PERIOD_MINUTES);
            continue;
        }
        if (xp.parse_double("start_hour", cpu_times.start_hour)) {
            mask.set(GLOBAL_PREFS_MASK::START_HOUR);
            continue;
        }
        if (xp.parse_double("end_hour", cpu_times.end_hour)) {
            mask.set(GLOBAL_PREFS_MASK::END_HOUR);
            continue;
        }
        if (xp.parse_double("cpu_usage_limit", d)) {
            // A value outside the range is ignored altogether: with 0 or 150 the earlier limit
            // stays and the flag is not set, so a niu_cpu_usage_limit that is not given falls back
            // to that earlier limit.
            if (d > 0 && d <= 100) {
                cpu_usage_limit = d;
                mask.set(GLOBAL_PREFS_MASK::CPU_USAGE_LIMIT);
            }
            continue;
        }
        if (xp.parse_double("daily_xfer_limit_mb", d)) {
            // A negative limit is ignored and not marked as given; 0 is accepted. The period below
            // follows the same rule.
            if (d >= 0) {
                daily_xfer_limit_mb = d;
                mask.set(GLOBAL_PREFS_MASK::DAILY_XFER_LIMIT_MB);
            }
            continue;
        }
        int i;
        if (xp.parse_int("daily_xfer_period_days", i)) {
            if (i >= 0) {
                daily_xfer_period_days = i;
                mask.set(GLOBAL_PREFS_MASK::DAILY_XFER_PERIOD_DAYS);
            }
            continue;
        }
        if (xp.parse_double("disk_interval", d)) {
            // Here a negative value is replaced by 0 and counts as given, unlike the transfer
            // limit above.
            disk_interval = at_least_zero(d);
            mask.set(GLOBAL_PREFS_MASK::DISK_INTERVAL);
            continue;
        }
        if (xp.parse_double("disk_max_used_gb", disk_max_used_gb)) {
            mask.set(GLOBAL_PREFS_MASK::DISK_MAX_USED_GB);
            continue;
        }
        if (xp.parse_double("disk_max_used_pct", disk_max_used_pct)) {
            mask.set(GLOBAL_PREFS_MASK::DISK_MAX_USED_PCT);
            continue;
        }
        if (xp.parse_double("disk_min_free_gb", disk_min_free_gb)) {
            mask.set(GLOBAL_PREFS_MASK::DISK_MIN_FREE_GB);
            continue;
        }
        if (xp.parse_bool("dont_verify_images", dont_verify_images)) {
            mask.set(GLOBAL_PREFS_MASK::DONT_VERIFY_IMAGES);
            continue;
        }
        if (xp.parse_bool("hangup_if_dialed", hangup_if_dialed)) {
            mask.set(GLOBAL_PREFS_MASK::HANGUP_IF_DIALED);
            continue;
        }
        if (xp.parse_double("idle_time_to_run", idle_time_to_run)) {
            mask.set(GLOBAL_PREFS_MASK::IDLE_TIME_TO_RUN);
            continue;
        }
        if (xp.parse_bool("leave_apps_in_memory", leave_apps_in_memory)) {
            mask.set(GLOBAL_PREFS_MASK::LEAVE_APPS_IN_MEMORY);
            continue;
        }
        if (xp.parse_double("max_bytes_sec_down", d)) {
            max_bytes_sec_down = at_least_zero(d);
            mask.set(GLOBAL_PREFS_MASK::MAX_BYTES_SEC_DOWN);
            continue;
        }
        if (xp.parse_double("max_bytes_sec_up", d)) {
            max_bytes_sec_up = at_least_zero(d);
            mask.set(GLOBAL_PREFS_MASK::MAX_BYTES_SEC_UP);
            continue;
        }
        if (xp.parse_int("max_cpus", i)) {
            // A negative count becomes 0, which is also the default.
            max_cpus = i < 0 ? 0 : i;
            mask.set(GLOBAL_PREFS_MASK::MAX_CPUS);
            continue;
        }
        if (xp.parse_double("max_ncpus_pct", d)) {
            // Held within 0 to 100 at both ends: 150 gives 100 and -5 gives 0. NaN fails the first
            // test and then becomes 0.
            max_ncpus_pct = d > 100 ? 100 : at_least_zero(d);
            mask.set(GLOBAL_PREFS_MASK::MAX_NCPUS_PCT);
            continue;
        }
        if (xp.parse_double("net_start_hour", net_times.start_hour)) {
            mask.set(GLOBAL_PREFS_MASK::NET_START_HOUR);
            continue;
        }
        if (xp.parse_double("net_end_hour", net_times.end_hour)) {
            mask.set(GLOBAL_PREFS_MASK::NET_END_HOUR);
            continue;
        }
        if (xp.parse_bool("network_wifi_only", network_wifi_only)) continue;
        if (xp.parse_double("niu_cpu_usage_limit", d)) {
            // Unlike cpu_usage_limit, a value out of range becomes 100 and is marked as given. The
            // fallback at the end tag therefore leaves it alone: 0 here gives 100 even when
            // cpu_usage_limit is 60. The next setting works the same way.
            niu_cpu_usage_limit = d > 0 && d <= 100 ? d : 100;
            mask.set(GLOBAL_PREFS_MASK::NIU_CPU_USAGE_LIMIT);
            continue;
        }
        if (xp.parse_double("niu_max_ncpus_pct", d)) {
            niu_max_ncpus_pct = d > 0 && d <= 100 ? d : 100;
            mask.set(GLOBAL_PREFS_MASK::NIU_MAX_NCPUS_PCT);
            continue;
        }
        if (xp.parse_double("niu_suspend_cpu_usage", niu_suspend_cpu_usage)) {
            mask.set(GLOBAL_PREFS_MASK::NIU_SUSPEND_CPU_USAGE);
            continue;
        }
        if (xp.parse_double("ram_max_used_busy_pct", d)) {
            // A percentage of 0 is read as 100, so it gives the fraction 1, while 50 gives 0.5.
            // Other values are divided without a range check.
            ram_max_used_busy_frac = (d == 0 ? 100 : d) / 100;
            mask.set(GLOBAL_PREFS_MASK::RAM_MAX_USED_BUSY_PCT);
            continue;
        }
        if (xp.parse_double("ram_max_used_idle_pct", d)) {
            ram_max_used_idle_frac = (d == 0 ? 100 : d) / 100;
            mask.set(GLOBAL_PREFS_MASK::RAM_MAX_USED_IDLE_PCT);
            continue;
        }
        if (xp.parse_bool("run_gpu_if_user_active", run_gpu_if_user_active)) {
            mask.set(GLOBAL_PREFS_MASK::RUN_GPU_IF_USER_ACTIVE);
            continue;
        }
        if (xp.parse_bool("run_if_user_active", run_if_user_active)) {
            mask.set(GLOBAL_PREFS_MASK::RUN_IF_USER_ACTIVE);
            continue;
        }
        if (xp.parse_bool("run_on_batteries", run_on_batteries)) {
            mask.set(GLOBAL_PREFS_MASK::RUN_ON_BATTERIES);
            continue;
        }
        if (xp.parse_double("suspend_cpu_usage", suspend_cpu_usage)) {
            mask.set(GLOBAL_PREFS_MASK::SUSPEND_CPU_USAGE);
            continue;
        }
        if (xp.parse_double("suspend_if_no_recent_input", suspend_if_no_recent_input)) {
            mask.set(GLOBAL_PREFS_MASK::SUSPEND_IF_NO_RECENT_INPUT);
            continue;
        }
        if (xp.parse_double("vm_max_used_pct", d)) {
            // There is no special case for 0 here, unlike the two RAM limits: 0 stays 0, and 75
            // gives 0.75.
            vm_max_used_frac = d / 100;
            mask.set(GLOBAL_PREFS_MASK::VM_MAX_USED_PCT);
            continue;
        }
        if (xp.parse_double("work_buf_additional_days", d)) {
            work_buf_additional_days = at_least_zero(d);
            mask.set(GLOBAL_PREFS_MASK::WORK_BUF_ADDITIONAL_DAYS);
            continue;
        }
        if (xp.parse_double("work_buf_min_days", d)) {
            work_buf_min_days = at_least_zero(d);
            mask.set(GLOBAL_PREFS_MASK::WORK_BUF_MIN_DAYS);
            continue;
        }
        if (xp.parse_bool("host_specific", host_specific)) continue;
        // Reached only by tags that no branch above took, so a new preference needs its own branch
        // before this call.
        xp.skip_unexpected(true, "GLOBAL_PREFS::parse_override");
    }
    // The input ended before an end tag was accepted. Values read until then stay in the record
    // and in the mask.
    return ERR_XML_PARSE;
}

// Everything is gathered in locals and stored only at the end tag, because day_of_week may come
// after the hours. A day that is cut short or has no usable number thus leaves the stored windows
// untouched. If an element is repeated, its last value counts.
int GLOBAL_PREFS::parse_day(XML_PARSER& xp) {
    // Outside the valid range, so a day_prefs element without a day number is refused at its end
    // tag.
    int day_of_week = -1;
    double start_hour = 0, end_hour = 0, net_start_hour = 0, net_end_hour = 0;
    bool cpu_hour_read = false, net_hour_read = false;
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/day_prefs")) {
            if (day_of_week < 0 || day_of_week > 6) return ERR_XML_PARSE;
            // One hour is enough, as the missing one counts as 0: an end_hour of 17 alone gives a
            // window from 0 to 17. A pair with equal hours is not stored, and a window set earlier
            // for that day stays. The network hours are judged separately, so a day may have
            // either window or both.
            if (cpu_hour_read && start_hour != end_hour) {
                cpu_times.week.set(day_of_week, start_hour, end_hour);
            }
            if (net_hour_read && net_start_hour != net_end_hour) {
                net_times.week.set(day_of_week, net_start_hour, net_end_hour);
            }
            return 0;
        }
        if (xp.parse_int("day_of_week", day_of_week)) continue;
        if (xp.parse_double("start_hour", start_hour)) {
            cpu_hour_read = true;
            continue;
        }
        if (xp.parse_double("end_hour", end_hour)) {
            cpu_hour_read = true;
            continue;
        }
        if (xp.parse_double("net_start_hour", net_start_hour)) {
            net_hour_read = true;
            continue;
        }
        if (xp.parse_double("net_end_hour", net_end_hour)) {
            net_hour_read = true;
            continue;
        }
        xp.skip_unexpected(true, "GLOBAL_PREFS::parse_day");
    }
    return ERR_XML_PARSE;
}

namespace {

// The percentage that reads back (divided by 100) as exactly `frac`.
double pct_for_fraction(double frac) {
    // The product is rounded, so dividing it by 100 again may land on a neighbour of frac. For
    // 0.75 the result is exactly 75 and the loop does not run.
    double pct = frac * 100;
    // The limit of eight steps makes the loop end even for NaN, which never compares equal.
    for (int i = 0; i < 8 && pct / 100 != frac; i++) {
        // Moves to the next representable double, up when the quotient is too small and down when
        // it is too large.
        pct = nextafter(pct, pct / 100 < frac ? HUGE_VAL : -HUGE_VAL);
    }
    return pct;
}

}  // namespace

// Settings are written even while they hold their defaults, because a reader would otherwise fill
// the gaps with its own starting values. Only the source names and empty days are left out. The
// flag for the override file is not part of the text.
int GLOBAL_PREFS::write(MIOFILE& out) const {
    out.printf("<global_preferences>\n");
    write_double_element(out, "mod_time", mod_time);
    if (source_project[0]) write_str_element(out, "source_project", source_project);
    if (source_scheduler[0]) write_str_element(out, "source_scheduler", source_scheduler);
    write_double_element(out, "battery_charge_min_pct", battery_charge_min_pct);
    write_double_element(out, "battery_max_temperature", battery_max_temperature);
    write_bool_element(out, "confirm_before_connecting", confirm_before_connecting);
    write_double_element(out, "cpu_scheduling_period_minutes", cpu_scheduling_period_minutes);
    write_double_element(out, "start_hour", cpu_times.start_hour);
    write_double_element(out, "end_hour", cpu_times.end_hour);
    write_double_element(out, "net_start_hour", net_times.start_hour);
    write_double_element(out, "net_end_hour", net_times.end_hour);
    // The day windows reuse the element names of the general hours written just above. Being
    // nested in day_prefs is what tells them apart, since parse_day then reads them instead of
    // parse_override.
    for (int day = 0; day < 7; day++) {
        const TIME_SPAN& cpu = cpu_times.week.days[day];
        const TIME_SPAN& net = net_times.week.days[day];
        if (!cpu.present && !net.present) continue;
        out.printf("<day_prefs>\n");
        write_int_element(out, "day_of_week", day);
        // Each window is written only if it is present, so a day with just network hours does not
        // come back with processor hours as well.
        if (cpu.present) {
            write_double_element(out, "start_hour", cpu.start_hour);
            write_double_element(out, "end_hour", cpu.end_hour);
        }
        if (net.present) {
            write_double_element(out, "net_start_hour", net.start_hour);
            write_double_element(out, "net_end_hour", net.end_hour);
        }
        out.printf("</day_prefs>\n");
    }
    write_double_element(out, "cpu_usage_limit", cpu_usage_limit);
    write_double_element(out, "daily_xfer_limit_mb", daily_xfer_limit_mb);
    write_int_element(out, "daily_xfer_period_days", daily_xfer_period_days);
    write_double_element(out, "disk_interval", disk_interval);
    write_double_element(out, "disk_max_used_gb", disk_max_used_gb);
    write_double_element(out, "disk_max_used_pct", disk_max_used_pct);
    write_double_element(out, "disk_min_free_gb", disk_min_free_gb);
    write_bool_element(out, "dont_verify_images", dont_verify_images);
    write_bool_element(out, "hangup_if_dialed", hangup_if_dialed);
    write_double_element(out, "idle_time_to_run", idle_time_to_run);
    write_bool_element(out, "leave_apps_in_memory", leave_apps_in_memory);
    write_double_element(out, "max_bytes_sec_down", max_bytes_sec_down);
    write_double_element(out, "max_bytes_sec_up", max_bytes_sec_up);
    write_int_element(out, "max_cpus", max_cpus);
    write_double_element(out, "max_ncpus_pct", max_ncpus_pct);
    write_bool_element(out, "network_wifi_only", network_wifi_only);
    // The three niu_ values are written as stored, so one that was copied from its counterpart at
    // the end of a reading now appears in the text like a value that was given.
    write_double_element(out, "niu_cpu_usage_limit", niu_cpu_usage_limit);
    write_double_element(out, "niu_max_ncpus_pct", niu_max_ncpus_pct);
    write_double_element(out, "niu_suspend_cpu_usage", niu_suspend_cpu_usage);
    // The exact conversion matters because the comparison below uses == on the fractions, and a
    // plain multiplication by 100 could come back slightly off.
    write_double_element(out, "ram_max_used_busy_pct", pct_for_fraction(ram_max_used_busy_frac));
    write_double_element(out, "ram_max_used_idle_pct", pct_for_fraction(ram_max_used_idle_frac));
    write_bool_element(out, "run_gpu_if_user_active", run_gpu_if_user_active);
    write_bool_element(out, "run_if_user_active", run_if_user_active);
    write_bool_element(out, "run_on_batteries", run_on_batteries);
    write_double_element(out, "suspend_cpu_usage", suspend_cpu_usage);
    write_double_element(out, "suspend_if_no_recent_input", suspend_if_no_recent_input);
    write_double_element(out, "vm_max_used_pct", pct_for_fraction(vm_max_used_frac));
    write_double_element(out, "work_buf_additional_days", work_buf_additional_days);
    write_double_element(out, "work_buf_min_days", work_buf_min_days);
    write_bool_element(out, "host_specific", host_specific);
    out.printf("</global_preferences>\n");
    return 0;
}

// Compares what write emits. Whether an override file was present is not compared, so two records
// that differ only in that are equal. Doubles must match exactly, and a NaN in either record makes
// them unequal.
bool operator==(const GLOBAL_PREFS& a, const GLOBAL_PREFS& b) {
    return a.mod_time == b.mod_time && a.battery_charge_min_pct == b.battery_charge_min_pct &&
           a.battery_max_temperature == b.battery_max_temperature &&
           a.confirm_before_connecting == b.confirm_before_connecting &&
           a.cpu_scheduling_period_minutes == b.cpu_scheduling_period_minutes &&
           a.cpu_times == b.cpu_times && a.cpu_usage_limit == b.cpu_usage_limit &&
           a.daily_xfer_limit_mb == b.daily_xfer_limit_mb &&
           a.daily_xfer_period_days == b.daily_xfer_period_days &&
           a.disk_interval == b.disk_interval && a.disk_max_used_gb == b.disk_max_used_gb &&
           a.disk_max_used_pct == b.disk_max_used_pct && a.disk_min_free_gb == b.disk_min_free_gb &&
           a.dont_verify_images == b.dont_verify_images &&
           a.hangup_if_dialed == b.hangup_if_dialed && a.idle_time_to_run == b.idle_time_to_run &&
           a.leave_apps_in_memory == b.leave_apps_in_memory &&
           a.max_bytes_sec_down == b.max_bytes_sec_down &&
           a.max_bytes_sec_up == b.max_bytes_sec_up && a.max_cpus == b.max_cpus &&
           a.max_ncpus_pct == b.max_ncpus_pct && a.net_times == b.net_times &&
           a.network_wifi_only == b.network_wifi_only &&
           a.niu_cpu_usage_limit == b.niu_cpu_usage_limit &&
           a.niu_max_ncpus_pct == b.niu_max_ncpus_pct &&
           a.niu_suspend_cpu_usage == b.niu_suspend_cpu_usage &&
           a.ram_max_used_busy_frac == b.ram_max_used_busy_frac &&
           a.ram_max_used_idle_frac == b.ram_max_used_idle_frac &&
           a.run_gpu_if_user_active == b.run_gpu_if_user_active &&
           a.run_if_user_active == b.run_if_user_active &&
           a.run_on_batteries == b.run_on_batteries && a.suspend_cpu_usage == b.suspend_cpu_usage &&
           a.suspend_if_no_recent_input == b.suspend_if_no_recent_input &&
           a.vm_max_used_frac == b.vm_max_used_frac &&
           a.work_buf_additional_days == b.work_buf_additional_days &&
           a.work_buf_min_days == b.work_buf_min_days &&
           !strcmp(a.source_project, b.source_project) &&
           !strcmp(a.source_scheduler, b.source_scheduler) && a.host_specific == b.host_specific;
}
