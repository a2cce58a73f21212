/*
 * Checks how GLOBAL_PREFS reads and writes its XML element: defaults, the handling of out-of-range
 * values, the mask, daily windows, venues, the clock limit on mod_time and malformed input. Most
 * tests wrap a fragment with doc(), run it through parse() and inspect the returned Parsed, which
 * carries the outcome of a single read. write() covers the opposite direction, so a record can be
 * compared with what is read back from its own text. Tests that depend on the present time must
 * install a fake clock before they parse.
 */
#include "initdata/prefs.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>

#include "support/error_numbers.h"
#include "testing/test_util.h"
#include "testing/xml_text.h"

namespace {

typedef GLOBAL_PREFS_MASK M;

struct Parsed {
    int retval;
    GLOBAL_PREFS prefs;
    GLOBAL_PREFS_MASK mask;
    // Starts true so that a test expecting false proves the reader cleared it.
    bool found_venue = true;
};

Parsed parse(const std::string& doc, const char* venue = "") {
    Parsed p;
    // The record, mask and venue flag are filled through the reference capture, while the return
    // code comes back as the result of parse_text.
    p.retval = hc_test::parse_text(doc, nullptr, [&](XML_PARSER& xp) {
        return p.prefs.parse(xp, venue, p.found_venue, p.mask);
    });
    return p;
}

std::string doc(const std::string& body) {
    return "<global_preferences>\n" + body + "\n</global_preferences>\n";
}

// The text already has its enclosing tags, so it goes to parse() directly and must not be wrapped
// in doc().
std::string write(const GLOBAL_PREFS& prefs) {
    return hc_test::written_text([&](MIOFILE& mf) { prefs.write(mf); });
}

// An empty document and a fresh object differ on purpose: a read first turns the switches off, so
// a missing run_if_user_active means false, while a constructed record holds true.
TEST(GlobalPrefs, EmptyDocumentGivesDefaultsWithSwitchesOff) {
    Parsed p = parse(doc(""));
    ASSERT_EQ(p.retval, 0);
    const GLOBAL_PREFS& g = p.prefs;
    EXPECT_EQ(g.cpu_usage_limit, 100);
    EXPECT_EQ(g.disk_interval, 60);
    EXPECT_EQ(g.disk_min_free_gb, 0.1);
    EXPECT_EQ(g.ram_max_used_busy_frac, 0.5);
    EXPECT_EQ(g.vm_max_used_frac, 0.75);
    EXPECT_EQ(g.max_bytes_sec_down, 0);
    EXPECT_EQ(g.daily_xfer_limit_mb, 0);
    EXPECT_FALSE(g.run_if_user_active);
    EXPECT_FALSE(g.confirm_before_connecting);
    // This switch runs against the others: true after an empty document, false in a fresh record.
    EXPECT_TRUE(g.network_wifi_only);
    // The not-in-use values follow their in-use counterparts.
    EXPECT_EQ(g.niu_cpu_usage_limit, 100);
    EXPECT_EQ(g.niu_max_ncpus_pct, 0);
    EXPECT_EQ(g.niu_suspend_cpu_usage, 25);
    // Defaults do not count as set; a flag needs an element in the document.
    for (bool f : p.mask.flags) EXPECT_FALSE(f);
    EXPECT_FALSE(p.found_venue);

    GLOBAL_PREFS fresh;
    EXPECT_TRUE(fresh.run_if_user_active);
    EXPECT_TRUE(fresh.confirm_before_connecting);
    EXPECT_FALSE(fresh.network_wifi_only);
}

TEST(GlobalPrefs, ValuesFollowTheirRules) {
    // The getter turns int and bool members into double so that one table can hold every kind;
    // masked is the expected state of the flag at mask_index.
    struct Case {
        const char* xml;
        double (*get)(const GLOBAL_PREFS&);
        double expected;
        int mask_index;
        bool masked;
    };
    auto cpu_limit = [](const GLOBAL_PREFS& g) { return g.cpu_usage_limit; };
    // Bad values are treated in two ways. Some are refused: a cpu_usage_limit of 150 leaves the
    // default 100 and a clear flag. Others are replaced and still flagged: max_ncpus_pct 150
    // becomes 100, disk_interval -5 becomes 0 rather than the default 60, and
    // ram_max_used_busy_pct 0 becomes the fraction 1. Where the replacement equals the default,
    // only the flag tells the two apart. network_wifi_only has no flag, so its case checks that
    // the unused index stays clear.
    const Case cases[] = {
        {"<cpu_usage_limit>50</cpu_usage_limit>", cpu_limit, 50, M::CPU_USAGE_LIMIT, true},
        {"<cpu_usage_limit>0</cpu_usage_limit>", cpu_limit, 100, M::CPU_USAGE_LIMIT, false},
        {"<cpu_usage_limit>150</cpu_usage_limit>", cpu_limit, 100, M::CPU_USAGE_LIMIT, false},
        {"<cpu_usage_limit>nan</cpu_usage_limit>", cpu_limit, 100, M::CPU_USAGE_LIMIT, false},
        {"<cpu_usage_limit>abc</cpu_usage_limit>", cpu_limit, 100, M::CPU_USAGE_LIMIT, false},
        {"<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>",
         [](const GLOBAL_PREFS& g) { return g.cpu_scheduling_period_minutes; }, 60,
         M::CPU_SCHEDULING_PERIOD_MINUTES, true},
        {"<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>",
         [](const GLOBAL_PREFS& g) { return g.daily_xfer_limit_mb; }, 0, M::DAILY_XFER_LIMIT_MB,
         false},
        {"<daily_xfer_limit_mb>250</daily_xfer_limit_mb>",
         [](const GLOBAL_PREFS& g) { return g.daily_xfer_limit_mb; }, 250, M::DAILY_XFER_LIMIT_MB,
         true},
        {"<daily_xfer_period_days>-2</daily_xfer_period_days>",
         [](const GLOBAL_PREFS& g) { return double(g.daily_xfer_period_days); }, 0,
         M::DAILY_XFER_PERIOD_DAYS, false},
        {"<disk_interval>-5</disk_interval>", [](const GLOBAL_PREFS& g) { return g.disk_interval; },
         0, M::DISK_INTERVAL, true},
        {"<max_bytes_sec_down>-1</max_bytes_sec_down>",
         [](const GLOBAL_PREFS& g) { return g.max_bytes_sec_down; }, 0, M::MAX_BYTES_SEC_DOWN,
         true},
        {"<max_bytes_sec_up>2048</max_bytes_sec_up>",
         [](const GLOBAL_PREFS& g) { return g.max_bytes_sec_up; }, 2048, M::MAX_BYTES_SEC_UP, true},
        {"<max_cpus>-3</max_cpus>", [](const GLOBAL_PREFS& g) { return double(g.max_cpus); }, 0,
         M::MAX_CPUS, true},
        {"<max_ncpus_pct>150</max_ncpus_pct>",
         [](const GLOBAL_PREFS& g) { return g.max_ncpus_pct; }, 100, M::MAX_NCPUS_PCT, true},
        {"<max_ncpus_pct>-1</max_ncpus_pct>", [](const GLOBAL_PREFS& g) { return g.max_ncpus_pct; },
         0, M::MAX_NCPUS_PCT, true},
        {"<niu_cpu_usage_limit>0</niu_cpu_usage_limit>",
         [](const GLOBAL_PREFS& g) { return g.niu_cpu_usage_limit; }, 100, M::NIU_CPU_USAGE_LIMIT,
         true},
        {"<niu_max_ncpus_pct>101</niu_max_ncpus_pct>",
         [](const GLOBAL_PREFS& g) { return g.niu_max_ncpus_pct; }, 100, M::NIU_MAX_NCPUS_PCT,
         true},
        {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>",
         [](const GLOBAL_PREFS& g) { return g.ram_max_used_busy_frac; }, 1,
         M::RAM_MAX_USED_BUSY_PCT, true},
        {"<ram_max_used_idle_pct>40</ram_max_used_idle_pct>",
         [](const GLOBAL_PREFS& g) { return g.ram_max_used_idle_frac; }, 0.4,
         M::RAM_MAX_USED_IDLE_PCT, true},
        {"<vm_max_used_pct>50</vm_max_used_pct>",
         [](const GLOBAL_PREFS& g) { return g.vm_max_used_frac; }, 0.5, M::VM_MAX_USED_PCT, true},
        {"<work_buf_min_days>-1</work_buf_min_days>",
         [](const GLOBAL_PREFS& g) { return g.work_buf_min_days; }, 0, M::WORK_BUF_MIN_DAYS, true},
        {"<run_on_batteries/>", [](const GLOBAL_PREFS& g) { return double(g.run_on_batteries); }, 1,
         M::RUN_ON_BATTERIES, true},
        {"<run_if_user_active>1</run_if_user_active>",
         [](const GLOBAL_PREFS& g) { return double(g.run_if_user_active); }, 1,
         M::RUN_IF_USER_ACTIVE, true},
        {"<network_wifi_only>0</network_wifi_only>",
         [](const GLOBAL_PREFS& g) { return double(g.network_wifi_only); }, 0, M::UNUSED_22, false},
        // An unknown element is skipped whole, known names inside it too.
        {"<bogus><cpu_usage_limit>5</cpu_usage_limit></bogus>", cpu_limit, 100, M::CPU_USAGE_LIMIT,
         false},
    };
    for (const Case& c : cases) {
        Parsed p = parse(doc(c.xml));
        EXPECT_EQ(p.retval, 0) << c.xml;
        // Allows for rounding, since percentages such as 40 are stored as fractions.
        EXPECT_DOUBLE_EQ(c.get(p.prefs), c.expected) << c.xml;
        EXPECT_EQ(p.mask.is_set(c.mask_index), c.masked) << c.xml;
    }
}

TEST(GlobalPrefs, NotInUseValuesFollowOnlyWhenAbsent) {
    Parsed p =
        parse(doc("<cpu_usage_limit>60</cpu_usage_limit><max_ncpus_pct>50</max_ncpus_pct>"
                  "<suspend_cpu_usage>10</suspend_cpu_usage>"));
    // Without their own elements, the three values copy 60, 50 and 10 from the document instead of
    // keeping the 100, 0 and 25 an empty one gives.
    EXPECT_EQ(p.prefs.niu_cpu_usage_limit, 60);
    EXPECT_EQ(p.prefs.niu_max_ncpus_pct, 50);
    EXPECT_EQ(p.prefs.niu_suspend_cpu_usage, 10);
    p =
        parse(doc("<cpu_usage_limit>60</cpu_usage_limit><niu_cpu_usage_limit>30"
                  "</niu_cpu_usage_limit>"));
    // The explicit 30 wins over the 60 given for cpu_usage_limit.
    EXPECT_EQ(p.prefs.niu_cpu_usage_limit, 30);
}

TEST(GlobalPrefs, TimeWindowsAndDays) {
    Parsed p =
        parse(doc("<start_hour>8</start_hour><end_hour>8</end_hour>"
                  "<net_start_hour>1</net_start_hour><net_end_hour>6</net_end_hour>"
                  "<day_prefs><day_of_week>1</day_of_week><start_hour>9</start_hour>"
                  "<end_hour>17</end_hour></day_prefs>"
                  "<day_prefs><day_of_week>2</day_of_week><start_hour>5</start_hour>"
                  "<end_hour>5</end_hour><net_end_hour>4</net_end_hour></day_prefs>"
                  "<day_prefs><day_of_week>7</day_of_week><start_hour>1</start_hour>"
                  "</day_prefs>"
                  "<day_prefs><start_hour>1</start_hour></day_prefs>"
                  "<cpu_usage_limit>70</cpu_usage_limit>"));
    ASSERT_EQ(p.retval, 0);
    // Start and end are both 8, so neither flag counts as set, although the member below still
    // holds the 8. The network hours 1 and 6 differ and keep their flags.
    EXPECT_FALSE(p.mask.is_set(M::START_HOUR));
    EXPECT_FALSE(p.mask.is_set(M::END_HOUR));
    EXPECT_TRUE(p.mask.is_set(M::NET_START_HOUR));
    EXPECT_TRUE(p.mask.is_set(M::NET_END_HOUR));
    EXPECT_EQ(p.prefs.cpu_times.start_hour, 8);
    // These point into p.prefs and are indexed by day, with 0 as Sunday.
    const TIME_SPAN* cpu = p.prefs.cpu_times.week.days;
    const TIME_SPAN* net = p.prefs.net_times.week.days;
    EXPECT_TRUE(cpu[1].present);
    EXPECT_EQ(cpu[1].start_hour, 9);
    EXPECT_EQ(cpu[1].end_hour, 17);
    // Day 1 gives no network hours, so only its computing window exists.
    EXPECT_FALSE(net[1].present);
    EXPECT_FALSE(cpu[2].present);  // equal hours
    EXPECT_TRUE(net[2].present);
    // Day 2 gives only net_end_hour 4; the missing start counts as 0, which makes the window 0 to
    // 4.
    EXPECT_EQ(net[2].start_hour, 0);
    EXPECT_EQ(net[2].end_hour, 4);
    // Neither day 7, which is out of range, nor the element without day_of_week may leave a window
    // on another day.
    for (int d : {0, 3, 4, 5, 6}) EXPECT_FALSE(cpu[d].present || net[d].present) << d;
    // Bad days are dropped without ending the read.
    EXPECT_EQ(p.prefs.cpu_usage_limit, 70);
}

TEST(GlobalPrefs, Venues) {
    // Values stand before, inside and after the venues to show what each request keeps. For
    // "home", the earlier disk_interval 5 is reset to 60, the limit becomes 40, and max_cpus stays
    // 0 because reading stops before the 3. For "work" no venue matches, so 80, 5 and 3 all
    // survive and the not-in-use limit follows to 80.
    const std::string d =
        doc("<disk_interval>5</disk_interval><cpu_usage_limit>80</cpu_usage_limit>"
            "<venue name=\"home\"><cpu_usage_limit>40</cpu_usage_limit></venue>"
            "<venue name=\"\"><cpu_usage_limit>30</cpu_usage_limit></venue>"
            "<max_cpus>3</max_cpus>");
    struct Case {
        const char* venue;
        bool found;
        double cpu_usage_limit, disk_interval, niu_cpu_usage_limit;
        int max_cpus;
    } cases[] = {
        // Top level: the named venue is ignored, the unnamed one matches "".
        {"", true, 30, 60, 100, 0},
        // A matching venue starts from defaults and ends the read without
        // the end-of-document fix-ups.
        {"home", true, 40, 60, 100, 0},
        {"work", false, 80, 5, 80, 3},
    };
    for (const Case& c : cases) {
        Parsed p = parse(d, c.venue);
        EXPECT_EQ(p.retval, 0) << c.venue;
        EXPECT_EQ(p.found_venue, c.found) << c.venue;
        EXPECT_EQ(p.prefs.cpu_usage_limit, c.cpu_usage_limit) << c.venue;
        EXPECT_EQ(p.prefs.disk_interval, c.disk_interval) << c.venue;
        EXPECT_EQ(p.prefs.niu_cpu_usage_limit, c.niu_cpu_usage_limit) << c.venue;
        EXPECT_EQ(p.prefs.max_cpus, c.max_cpus) << c.venue;
        // A matching venue must reset the mask along with the values, so the flag from the earlier
        // disk_interval may not survive.
        EXPECT_FALSE(p.mask.is_set(M::DISK_INTERVAL) && c.found) << c.venue;
    }
    // A named venue stays ignored for the top-level request.
    Parsed p = parse(doc("<venue name=\"home\"><cpu_usage_limit>40</cpu_usage_limit></venue>"));
    EXPECT_EQ(p.prefs.cpu_usage_limit, 100);
    EXPECT_FALSE(p.found_venue);
    // Stray venue tags do not open one.
    p = parse(doc("</venue><venue name=\"\"/><cpu_usage_limit>70</cpu_usage_limit>"));
    EXPECT_EQ(p.retval, 0);
    // Getting 70 rather than the default 100 shows that reading continued past both tags.
    EXPECT_EQ(p.prefs.cpu_usage_limit, 70);
    EXPECT_FALSE(p.found_venue);
}

TEST(GlobalPrefs, ModTimeNeverInTheFuture) {
    hc_test::FakeClock fake(1.7e9);
    // Declared after the clock it points to, so it is destroyed first, while that clock still
    // exists.
    hc_test::ScopedClock scope(&fake);
    EXPECT_EQ(parse(doc("<mod_time>1800000000</mod_time>")).prefs.mod_time, 1.7e9);
    EXPECT_EQ(parse(doc("<mod_time>1600000000.5</mod_time>")).prefs.mod_time, 1600000000.5);
}

TEST(GlobalPrefs, WriteThenReadGivesTheSameRecord) {
    hc_test::FakeClock fake(1.7e9);
    hc_test::ScopedClock scope(&fake);
    GLOBAL_PREFS g;
    // Lies before the fake present of 1.7e9, so the limit on future times leaves it alone and the
    // fraction has to survive.
    g.mod_time = 1.6e9 + 0.123456789;
    g.battery_charge_min_pct = 10;
    g.confirm_before_connecting = true;
    g.cpu_times.start_hour = 7.5;
    g.cpu_times.end_hour = 22.25;
    // Day 0 gets only a computing window and day 6 gets both kinds, so the written days must keep
    // the two apart.
    g.cpu_times.week.set(0, 1, 2);
    g.net_times.week.set(6, 3, 4);
    g.cpu_times.week.set(6, 5, 6);
    g.cpu_usage_limit = 33.3;
    g.daily_xfer_limit_mb = 1e-3;
    g.daily_xfer_period_days = 4;
    g.dont_verify_images = true;
    g.max_bytes_sec_down = 1234.5;
    g.max_cpus = 2;
    // A read starts this switch as true, so false survives only if write() emits it explicitly.
    g.network_wifi_only = false;
    g.niu_cpu_usage_limit = 12;
    // Kept as fractions but read from percentage elements, so 0.3 has to be written as 30 to come
    // back unchanged.
    g.ram_max_used_busy_frac = 0.3;
    g.ram_max_used_idle_frac = 0.9;
    g.vm_max_used_frac = 0.07;
    g.run_gpu_if_user_active = true;
    g.run_if_user_active = true;
    g.work_buf_min_days = 0.7;
    // The markup characters must be escaped on writing, or they would break the element when read.
    snprintf(g.source_project, sizeof(g.source_project), "%s", "http://a.example/<&>");
    g.host_specific = true;
    std::string text = write(g);
    Parsed p = parse(text);
    ASSERT_EQ(p.retval, 0) << text;
    EXPECT_TRUE(p.prefs == g) << text;
    GLOBAL_PREFS defaults;
    // Covers switches that are true by default, which a read would otherwise leave off.
    EXPECT_TRUE(parse(write(defaults)).prefs == defaults);
}

TEST(GlobalPrefs, BadInputEndsWithTheParseError) {
    const std::string good =
        doc("<cpu_usage_limit>50</cpu_usage_limit><day_prefs><day_of_week>1</day_of_week>"
            "<start_hour>1</start_hour><end_hour>2</end_hour></day_prefs>"
            "<venue name=\"x\"><max_cpus>1</max_cpus></venue><source_project>p</source_project>");
    ASSERT_EQ(parse(good).retval, 0);
    // Every cut short of the end tag fails.
    size_t end = good.rfind("</global_preferences>");
    // Runs from empty input up to and including the text that lacks only the end tag.
    for (size_t n = 0; n <= end; n++) {
        EXPECT_EQ(parse(good.substr(0, n)).retval, ERR_XML_PARSE) << n;
    }
    // Overlong bare text or an overlong tag ends the read with an error, unlike the overlong value
    // below, which is shortened.
    EXPECT_EQ(parse(doc(std::string(5000, 'x'))).retval, ERR_XML_PARSE);
    EXPECT_EQ(parse(doc("<" + std::string(5000, 'a') + ">")).retval, ERR_XML_PARSE);
    // A long string is cut to fit its member.
    Parsed p = parse(doc("<source_project>" + std::string(300, 'p') + "</source_project>"));
    EXPECT_EQ(p.retval, 0);
    // The member has 256 bytes, which leaves 255 for text and one for the terminator.
    EXPECT_EQ(std::string(p.prefs.source_project), std::string(255, 'p'));

    // The fixed seed lets a failing run be repeated.
    std::mt19937 rng(7);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 300; i++) {
        std::string junk = good;
        // Up to eight bytes change, since positions can repeat, and the length stays the same.
        // Damage inside a value may still leave a readable document, so no return code is
        // expected.
        for (int k = 0; k < 8; k++) junk[rng() % junk.size()] = static_cast<char>(rng() % 256);
        parse(junk);  // must end, without reading past anything
    }
    ::testing::internal::GetCapturedStderr();
}

TEST(GlobalPrefs, ParseFile) {
    hc_test::TempDir dir;
    bool found;
    GLOBAL_PREFS g;
    EXPECT_EQ(g.parse_file(dir.file("missing.xml").c_str(), "", found), ERR_FOPEN);
    hc_test::write_all(dir.file("prefs.xml"), doc("<max_cpus>6</max_cpus>"));
    // The record can be reused after the failed open because a read resets it first.
    EXPECT_EQ(g.parse_file(dir.file("prefs.xml").c_str(), "", found), 0);
    EXPECT_EQ(g.max_cpus, 6);
}

}  // namespace
