#include "jobfiles/vbox_job.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/xml_parser.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"
#include "testing/xml_text.h"

namespace {

using hc_test::TaskLogCapture;
using Lines = std::vector<std::string>;

// The lambda holds `job` by reference, so the settings land in the caller's object and can be
// inspected after a failed parse too. It calls the overload that takes a parser, which needs no
// vbox_job.xml on disk.
int parse_text(const std::string& text, VBOX_JOB& job) {
    return hc_test::parse_text(text, nullptr, [&](XML_PARSER& xp) { return job.parse(xp); });
}

// The body is pasted in unescaped, so it may hold several elements, loose text or deliberately odd
// markup, but special characters in values must already be written as entities.
int parse_body(const std::string& body, VBOX_JOB& job) {
    return parse_text("<vbox_job>\n" + body + "\n</vbox_job>\n", job);
}

// Dirties a job, clears it and parses an empty root, so the expected values can only come from
// clear(). The XML declaration and the comment ahead of the root must be accepted without a log
// line.
TEST(VboxJob, RootOnlyGivesDefaults) {
    VBOX_JOB job;
    job.os_name = "changed";
    // Adds two rules that clear() has to drop. The document has no port_forward element, so
    // leftovers would show up in the emptiness check below.
    job.port_forwards.resize(2);
    job.clear();
    TaskLogCapture log;
    ASSERT_EQ(parse_text("<?xml version=\"1.0\"?>\n<!-- c -->\n<vbox_job>\n</vbox_job>\n", job), 0);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(job.os_name, "");
    EXPECT_EQ(job.vm_disk_controller_type, "sata");
    EXPECT_EQ(job.vm_disk_controller_model, "IntelAHCI");
    EXPECT_EQ(job.vm_graphics_controller_type, "VBoxVGA");
    EXPECT_EQ(job.vram_size_mb, 16);
    EXPECT_EQ(job.memory_size_mb, 0);
    EXPECT_EQ(job.job_duration, 0);
    EXPECT_EQ(job.minimum_checkpoint_interval, 600);
    EXPECT_EQ(job.minimum_heartbeat_interval, 600);
    // The flags are joined with "or", so a single one left true fails the check; the failure does
    // not tell which one it was.
    EXPECT_FALSE(job.enable_network || job.enable_floppyio || job.enable_shared_directory ||
                 job.enable_cern_dataformat || job.boot_iso || job.copy_cmdline_to_shared ||
                 job.disable_automatic_checkpoints || job.enable_vm_savestate_usage);
    EXPECT_TRUE(job.port_forwards.empty());
    EXPECT_TRUE(job.copy_to_shared.empty());
}

// The full fixture, reached through a soft-link file as the client lays out
// a slot: vbox_job.xml names the real file in the project directory.
TEST(VboxJob, ReadsEveryKeyThroughTheSlotsSoftLink) {
    // Declared before `cd`, and therefore destroyed after it: the directory object outlives the
    // change of working directory that depends on it.
    hc_test::TempDir dir;
    hc_test::write_all(dir.file("project_job.xml"),
                       hc_test::read_all(HC_FIXTURE_DIR "/jobfiles/vbox_job_full.xml"));
    hc_test::write_all(dir.file("vbox_job.xml"), "<soft_link>project_job.xml</soft_link>\n");
    // Must come before parse(), which looks for vbox_job.xml in the working directory. The soft
    // link's target is a bare name as well, and the real file lies in the same directory.
    hc_test::ScopedChdir cd(dir.path());
    VBOX_JOB job;
    TaskLogCapture log;
    ASSERT_EQ(job.parse(), 0);
    EXPECT_EQ(log.messages(), Lines{});

    EXPECT_EQ(job.os_name, "Linux26_64");
    EXPECT_EQ(job.vm_disk_controller_type, "ide");
    EXPECT_EQ(job.vm_disk_controller_model, "PIIX4");
    EXPECT_EQ(job.vram_size_mb, 64);
    EXPECT_EQ(job.memory_size_mb, 2048);
    EXPECT_EQ(job.job_duration, 86400);
    EXPECT_EQ(job.minimum_checkpoint_interval, 900);
    EXPECT_EQ(job.minimum_heartbeat_interval, 1200);
    EXPECT_EQ(job.fraction_done_filename, "progress");
    EXPECT_EQ(job.heartbeat_filename, "heartbeat");
    EXPECT_EQ(job.completion_trigger_file, "done");
    EXPECT_EQ(job.temporary_exit_trigger_file, "later");
    EXPECT_EQ(job.multiattach_vdi_file, "base & image.vdi");
    // Joined with "and", so every listed flag must have been read as true. A new flag belongs both
    // here and in the fixture, or its key stays untested.
    EXPECT_TRUE(job.enable_cern_dataformat && job.enable_network && job.enable_shared_directory &&
                job.enable_scratch_directory && job.enable_floppyio && job.enable_cache_disk &&
                job.enable_isocontextualization && job.enable_remotedesktop && job.enable_muro &&
                job.enable_screenshots_on_error && job.enable_graphics_support &&
                job.enable_vm_savestate_usage && job.disable_automatic_checkpoints &&
                job.boot_iso && job.copy_cmdline_to_shared);
    // The one flag this test expects to be false. The value matches the default, so this line
    // alone does not prove that the key was read.
    EXPECT_FALSE(job.network_bridged_mode);
    EXPECT_EQ(job.vm_graphics_controller_type, "VBoxVGA");
    EXPECT_EQ(job.pf_guest_port, 80);
    EXPECT_EQ(job.pf_host_port, 8080);
    // The extra parentheses are needed because the preprocessor would split the braced list at its
    // comma and pass the macro too many arguments. One-element lists elsewhere do without them.
    EXPECT_EQ(job.copy_to_shared, (Lines{"input.dat", "conf/run.cfg"}));
    EXPECT_EQ(job.trickle_trigger_files, Lines{"trickle_a"});
    // An assertion rather than an expectation, because the next lines index element 0 and must not
    // run on an empty list.
    ASSERT_EQ(job.intermediate_uploads.size(), 1u);
    EXPECT_EQ(job.intermediate_uploads[0].filename, "partial.tgz");
    // The file supplies just the name; both progress flags have to start out false, since they
    // describe what happens while the job runs.
    EXPECT_FALSE(job.intermediate_uploads[0].requested || job.intermediate_uploads[0].done);
    ASSERT_EQ(job.port_forwards.size(), 1u);
    EXPECT_EQ(job.port_forwards[0].host_port, 2222);
    EXPECT_EQ(job.port_forwards[0].guest_port, 22);
    EXPECT_TRUE(job.port_forwards[0].is_remote);
}

TEST(VboxJob, MissingFileIsAnOpenError) {
    hc_test::TempDir dir;
    hc_test::ScopedChdir cd(dir.path());
    hc_test::FakeClock clock;
    // Takes the address of `clock`, which is declared first and so lives longer than this scope
    // object.
    hc_test::ScopedClock use(&clock);
    VBOX_JOB job;
    TaskLogCapture log;
    EXPECT_EQ(job.parse(), -108);
    EXPECT_EQ(log.messages(), Lines{"VBOX_JOB::parse(): can't open job file vbox_job.xml"});
}

// One row of the table: the elements to parse, a check run on the resulting job, and every log
// line expected, in order. An empty `log` therefore demands silence and does not mean that logging
// is ignored.
struct ValueCase {
    const char* body;
    std::function<void(const VBOX_JOB&)> check;
    Lines log;
};

TEST(VboxJob, ValuesAndTheirUnexpectedText) {
    const char* ut = "VBOX_JOB::parse(): unexpected text ";
    std::vector<ValueCase> cases = {
        {"<vram_size_mb>8</vram_size_mb>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.vram_size_mb, 16); },
         {}},
        {"<vram_size_mb>256</vram_size_mb>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.vram_size_mb, 128); },
         {}},
        {"<vram_size_mb>64</vram_size_mb>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.vram_size_mb, 64); },
         {}},
        {"<enable_network/>", [](const VBOX_JOB& j) { EXPECT_TRUE(j.enable_network); }, {}},
        {"<enable_network />", [](const VBOX_JOB& j) { EXPECT_TRUE(j.enable_network); }, {}},
        {"<enable_network>1</enable_network>",
         [](const VBOX_JOB& j) { EXPECT_TRUE(j.enable_network); },
         {}},
        {"<enable_network>true</enable_network>",
         [](const VBOX_JOB& j) { EXPECT_FALSE(j.enable_network); },
         {std::string(ut) + "enable_network", std::string(ut) + "/enable_network"}},
        // A number in empty-element form is rejected and the member kept.
        {"<memory_size_mb/>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.memory_size_mb, 0); },
         {std::string(ut) + "memory_size_mb/"}},
        {"<job_duration>12abc</job_duration>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.job_duration, 0); },
         {std::string(ut) + "job_duration", std::string(ut) + "/job_duration"}},
        // An unknown element is not skipped: each of its parts is logged.
        // One warning names it, with the key it resembles when one is near.
        {"<gizmo>spin</gizmo><os_name>after</os_name><gizmo/>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.os_name, "after"); },
         {std::string(ut) + "gizmo", "WARNING: vbox_job.xml: unknown key 'gizmo' is ignored.",
          std::string(ut) + "spin", std::string(ut) + "/gizmo", std::string(ut) + "gizmo/"}},
        {"<completion_triger_file>done</completion_triger_file>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.completion_trigger_file, ""); },
         {std::string(ut) + "completion_triger_file",
          "WARNING: vbox_job.xml: unknown key 'completion_triger_file' is ignored; did you mean "
          "'completion_trigger_file'?",
          std::string(ut) + "done", std::string(ut) + "/completion_triger_file"}},
        {"<port_forward><host_port>2222</host_port><guest_prot>22</guest_prot></port_forward>"
         "<port_forward><host_port>80</host_port><guest_prot>8</guest_prot></port_forward>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.port_forwards.size(), 2u); },
         {"VBOX_PORT_FORWARD::parse(): unexpected text guest_prot",
          "WARNING: vbox_job.xml: unknown key 'guest_prot' in a port_forward is ignored; did you "
          "mean 'guest_port'?",
          "VBOX_PORT_FORWARD::parse(): unexpected text 22",
          "VBOX_PORT_FORWARD::parse(): unexpected text /guest_prot",
          "VBOX_PORT_FORWARD::parse(): unspecified guest port",
          "VBOX_PORT_FORWARD::parse(): unexpected text guest_prot",
          "VBOX_PORT_FORWARD::parse(): unexpected text 8",
          "VBOX_PORT_FORWARD::parse(): unexpected text /guest_prot",
          "VBOX_PORT_FORWARD::parse(): unspecified guest port"}},
        {"stray words <os_name>x</os_name>",
         [](const VBOX_JOB& j) { EXPECT_EQ(j.os_name, "x"); },
         {std::string(ut) + "stray words"}},
        // Scalars keep their last value, lists every value in order.
        {"<os_name>a</os_name><os_name> &lt;b&gt; </os_name>"
         "<copy_to_shared>one</copy_to_shared><copy_to_shared>two</copy_to_shared>",
         [](const VBOX_JOB& j) {
             EXPECT_EQ(j.os_name, "<b>");
             EXPECT_EQ(j.copy_to_shared, (Lines{"one", "two"}));
         },
         {}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.body);
        VBOX_JOB job;
        TaskLogCapture log;
        EXPECT_EQ(parse_body(c.body, job), 0);
        EXPECT_EQ(log.messages(), c.log);
        c.check(job);
    }
}

// A file of made-up keys names a bounded number of them.
TEST(VboxJob, UnknownKeysNamedAreBounded) {
    std::string body;
    for (int i = 0; i < 200; ++i) body += "<made_up_key_" + std::to_string(i) + "/>";
    VBOX_JOB job;
    TaskLogCapture log;
    EXPECT_EQ(parse_body(body, job), 0);
    size_t warnings = 0;
    for (const std::string& line : log.messages()) {
        warnings += line.compare(0, 21, "WARNING: vbox_job.xml") == 0;
    }
    EXPECT_EQ(warnings, 50u);
    EXPECT_EQ(log.messages().back().substr(0, 22), "VBOX_JOB::parse(): une");
}

// A short form of an expected forwarding rule that can be written as {800, 80, false}, which
// VBOX_PORT_FORWARD does not allow because it has a constructor of its own. It has no count, since
// expanded rules carry none.
struct Rule {
    int host, guest;
    bool remote;
};

// Also requires `nports` to be 0, so a rule that kept its count after expansion compares as
// different. The operand types differ, and the tests put the Rule on the left.
bool operator==(const Rule& a, const VBOX_PORT_FORWARD& b) {
    return a.host == b.host_port && a.guest == b.guest_port && a.remote == b.is_remote &&
           b.nports == 0;
}

TEST(VboxJob, PortForwardsExpandByNports) {
    struct Case {
        const char* body;
        std::vector<Rule> rules;
        Lines log;
    } cases[] = {
        {"<host_port>800</host_port><guest_port>80</guest_port><nports>3</nports>",
         {{800, 80, false}, {801, 81, false}, {802, 82, false}},
         {}},
        {"<is_remote>1</is_remote><host_port>800</host_port><guest_port>80</guest_port>",
         {{800, 80, true}},
         {}},
        // Incomplete rules are logged and still kept as read.
        {"<host_port>800</host_port>",
         {{800, 0, false}},
         {"VBOX_PORT_FORWARD::parse(): unspecified guest port"}},
        {"<guest_port>80</guest_port><colour>red</colour>",
         {{0, 80, false}},
         {"VBOX_PORT_FORWARD::parse(): unexpected text colour",
           "WARNING: vbox_job.xml: unknown key 'colour' in a port_forward is ignored.",
          "VBOX_PORT_FORWARD::parse(): unexpected text red",
          "VBOX_PORT_FORWARD::parse(): unexpected text /colour",
          "VBOX_PORT_FORWARD::parse(): unspecified host port"}},
        // A negative count is no count.
        {"<host_port>800</host_port><guest_port>80</guest_port><nports>-1</nports>",
         {{800, 80, false}},
         {"VBOX_PORT_FORWARD::parse(): ignoring nports '-1': it cannot be negative"}},
        // No rule may name a port beyond 65535.
        {"<host_port>65534</host_port><guest_port>80</guest_port><nports>2000000000</nports>",
         {{65534, 80, false}, {65535, 81, false}},
         {"VBOX_JOB::parse(): port_forward range cut at port 65535"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        VBOX_JOB job;
        TaskLogCapture log;
        EXPECT_EQ(parse_body(std::string("<port_forward>") + c.body + "</port_forward>", job), 0);
        EXPECT_EQ(log.messages(), c.log);
        ASSERT_EQ(job.port_forwards.size(), c.rules.size());
        for (size_t i = 0; i < c.rules.size(); ++i) EXPECT_TRUE(c.rules[i] == job.port_forwards[i]);
    }
}

// Port forwarding makes 256 rules at most, in all the elements together: a
// range once grew until memory ran out, and each rule costs a VBoxManage
// call at start-up. Negative ports are no ports.
TEST(VboxJob, PortForwardingStaysBounded) {
    // The first element fills indexes 0 to 199. The second loses both negative ports, so it counts
    // up from 0/0 and takes the 56 places left, indexes 200 to 255. The third, for port 22, finds
    // no room and adds neither a rule nor another log line.
    VBOX_JOB job;
    TaskLogCapture log;
    EXPECT_EQ(parse_body("<port_forward><host_port>2000</host_port><guest_port>3000</guest_port>"
                         "<nports>200</nports></port_forward>"
                         "<port_forward><host_port>-1000000</host_port>"
                         "<guest_port>-1000000</guest_port><nports>2000000000</nports>"
                         "</port_forward>"
                         "<port_forward><host_port>22</host_port><guest_port>22</guest_port>"
                         "</port_forward>",
                         job),
              0);
    ASSERT_EQ(job.port_forwards.size(), 256u);
    // Index 199 is the 200th rule, so its ports are 2000 + 199 and 3000 + 199. The doubled
    // parentheses keep the commas inside the braces away from the macro.
    EXPECT_TRUE((Rule{2199, 3199, false} == job.port_forwards[199]));
    EXPECT_TRUE((Rule{0, 0, false} == job.port_forwards[200]));
    EXPECT_TRUE((Rule{55, 55, false} == job.port_forwards[255]));
    // Only the host port is reported as unspecified although both are absent, and the cut at 256
    // is logged once although two elements are affected by it.
    EXPECT_EQ(log.messages(),
              (Lines{"VBOX_PORT_FORWARD::parse(): ignoring host_port '-1000000': it cannot be "
                     "negative",
                     "VBOX_PORT_FORWARD::parse(): ignoring guest_port '-1000000': it cannot be "
                     "negative",
                     "VBOX_PORT_FORWARD::parse(): unspecified host port",
                     "VBOX_JOB::parse(): port forwarding cut at 256 rules"}));
}

// Numbers that are not finite, and negative durations, sizes and ports,
// are taken for absent: the member keeps its value, and one line says why.
TEST(VboxJob, AbsurdNumbersAreIgnored) {
    // `line` omits the common prefix, which the loop adds. `kept` tests for the value held before
    // the bad one, which need not be the default: 60 followed by inf must leave 60.
    struct Case {
        const char* body;
        const char* line;
        std::function<bool(const VBOX_JOB&)> kept;
    } cases[] = {
        {"<job_duration>nan</job_duration>", "ignoring job_duration 'nan': not a finite number",
         [](const VBOX_JOB& j) { return j.job_duration == 0; }},
        {"<job_duration>-1</job_duration>", "ignoring job_duration '-1': it cannot be negative",
         [](const VBOX_JOB& j) { return j.job_duration == 0; }},
        {"<job_duration>60</job_duration><job_duration>inf</job_duration>",
         "ignoring job_duration 'inf': not a finite number",
         [](const VBOX_JOB& j) { return j.job_duration == 60; }},
        {"<minimum_heartbeat_interval>nan</minimum_heartbeat_interval>",
         "ignoring minimum_heartbeat_interval 'nan': not a finite number",
         [](const VBOX_JOB& j) { return j.minimum_heartbeat_interval == 600; }},
        {"<minimum_checkpoint_interval>-5</minimum_checkpoint_interval>",
         "ignoring minimum_checkpoint_interval '-5': it cannot be negative",
         [](const VBOX_JOB& j) { return j.minimum_checkpoint_interval == 600; }},
        {"<memory_size_mb>-inf</memory_size_mb>",
         "ignoring memory_size_mb '-inf': not a finite number",
         [](const VBOX_JOB& j) { return j.memory_size_mb == 0; }},
        {"<vram_size_mb>nan</vram_size_mb>", "ignoring vram_size_mb 'nan': not a finite number",
         [](const VBOX_JOB& j) { return j.vram_size_mb == 16; }},
        {"<pf_guest_port>-80</pf_guest_port>",
         "ignoring pf_guest_port '-80': it cannot be negative",
         [](const VBOX_JOB& j) { return j.pf_guest_port == 0; }},
        {"<pf_host_port>-1</pf_host_port>", "ignoring pf_host_port '-1': it cannot be negative",
         [](const VBOX_JOB& j) { return j.pf_host_port == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        VBOX_JOB job;
        TaskLogCapture log;
        EXPECT_EQ(parse_body(c.body, job), 0);
        // Compares the whole log, so a bad number must produce this one line and no "unexpected
        // text" lines besides.
        EXPECT_EQ(log.messages(), Lines{std::string("VBOX_JOB::parse(): ") + c.line});
        EXPECT_TRUE(c.kept(job));
    }
}

// A name is refused when it is absolute or climbs out: "a/../../b" goes down one level and up two.
// Two dots inside a longer name, as in "..data" or "job..later", are ordinary characters and must
// pass.
TEST(VboxJob, FileNamesMustStayInTheirDirectory) {
    VBOX_JOB job;
    TaskLogCapture log;
    EXPECT_EQ(parse_body("<completion_trigger_file>../../victim</completion_trigger_file>"
                         "<heartbeat_filename>/etc/passwd</heartbeat_filename>"
                         "<copy_to_shared>a/../../b</copy_to_shared>"
                         "<copy_to_shared>sub/..data</copy_to_shared>"
                         "<temporary_exit_trigger_file>job..later</temporary_exit_trigger_file>"
                         "<intermediate_upload_file>..</intermediate_upload_file>"
                         "<trickle_trigger_file>ok</trickle_trigger_file>",
                         job),
              0);
    EXPECT_EQ(log.messages(),
              (Lines{"VBOX_JOB::parse(): ignoring completion_trigger_file '../../victim': it "
                     "leaves its directory",
                     "VBOX_JOB::parse(): ignoring heartbeat_filename '/etc/passwd': it leaves its "
                     "directory",
                     "VBOX_JOB::parse(): ignoring copy_to_shared 'a/../../b': it leaves its "
                     "directory",
                     "VBOX_JOB::parse(): ignoring intermediate_upload_file '..': it leaves its "
                     "directory"}));
    EXPECT_EQ(job.completion_trigger_file, "");
    EXPECT_EQ(job.heartbeat_filename, "");
    // The refused entry is left out of the list altogether, so the accepted one is the only
    // element and no empty name stands in for the other.
    EXPECT_EQ(job.copy_to_shared, Lines{"sub/..data"});
    EXPECT_EQ(job.temporary_exit_trigger_file, "job..later");
    EXPECT_TRUE(job.intermediate_uploads.empty());
    EXPECT_EQ(job.trickle_trigger_files, Lines{"ok"});
}

// The rows cover a missing or wrong root, elements and comments cut short, and overlong tags, text
// and CDATA. "vbox_jobs" shows that a root which merely begins with the right name is not enough.
TEST(VboxJob, MalformedDocumentsAreRejected) {
    std::string huge(300000, 'x');
    const std::string docs[] = {
        "",
        "<vbox_jobs></vbox_jobs>",
        "just text",
        "<vbox_job>",
        "<vbox_job><os_name>half",
        "<vbox_job><port_forward><host_port>1</host_port>",
        "<vbox_job><!-- never closed",
        "<vbox_job><" + huge + "></vbox_job>",
        "<vbox_job>" + huge + "</vbox_job>",
        "<vbox_job><os_name>" + huge + "</os_name></vbox_job>",
        "<vbox_job><![CDATA[" + huge + "]]></vbox_job>",
    };
    for (const std::string& d : docs) {
        // Shortens the trace to 60 characters, as several documents hold 300000; an empty document
        // is fine too, because substr accepts a start equal to the length.
        SCOPED_TRACE(d.substr(0, 60));
        VBOX_JOB job;
        TaskLogCapture log;
        EXPECT_EQ(parse_text(d, job), -112);
    }
}

TEST(VboxJob, RandomBytesNeverCrash) {
    // The fixed seed makes each run produce the same documents, so a failing round can be
    // repeated.
    std::mt19937 rng(20240601);
    // Markup fragments are mixed in because purely random bytes would seldom form a tag and would
    // hardly reach the nested port_forward reading.
    const std::string pieces[] = {"<",
                                  ">",
                                  "/",
                                  "<vbox_job>",
                                  "</vbox_job>",
                                  "<port_forward>",
                                  "</port_forward>",
                                  "<nports>",
                                  "</nports>",
                                  "&",
                                  "<!--",
                                  "-->",
                                  "<![CDATA[",
                                  "]]>",
                                  "9"};
    for (int round = 0; round < 300; ++round) {
        // Starting with the root tag gets each document past the root check, so the random part is
        // read as job content. Up to 199 pieces follow, each a fragment or a single byte from 1 to
        // 255.
        std::string doc = "<vbox_job>";
        int n = rng() % 200;
        for (int i = 0; i < n; ++i) {
            if (rng() % 2)
                doc += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
            else
                doc += static_cast<char>(1 + rng() % 255);
        }
        VBOX_JOB job;
        TaskLogCapture log;
        int r = parse_text(doc, job);
        // Either outcome is acceptable, since a random document may happen to close its root; any
        // other code fails and is printed.
        EXPECT_TRUE(r == 0 || r == -112) << r;
    }
}

}  // namespace
