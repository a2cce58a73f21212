/*
 * Runs the init data reader and writer over temporary files and checks the records and texts that
 * come out. Two helpers carry the tests: one puts a text into a stream, reads it and collects the
 * warnings, the other writes a record and returns the text. Most inputs are a fixture file or
 * short literal documents; the last test cuts and damages the fixture. Because the reader
 * remembers which warnings it has given for the whole process, the test of absurd numbers depends
 * on no earlier test having used the same bad values.
 */
#include "initdata/app_init_data.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/error_numbers.h"
#include "testing/test_util.h"

namespace {

const std::string kFixture = std::string(HC_FIXTURE_DIR) + "/records/init_data.xml";

// Reads `text` through a real stream, as the runtime does; the reader's
// warnings are kept in `err` when it is given.
int parse(const std::string& text, APP_INIT_DATA& aid, std::string* err = nullptr) {
    // -1 is neither 0 nor ERR_XML_PARSE, so a missing temporary file shows up as a failed
    // expectation in the tests that check the result.
    FILE* f = tmpfile();
    if (!f) return -1;
    fwrite(text.data(), 1, text.size(), f);
    // Writing leaves the position at the end of the file; without going back, the reader would
    // find no input. C also requires a repositioning between writing and reading the same stream.
    rewind(f);
    ::testing::internal::CaptureStderr();
    int retval = parse_init_data_file(f, aid);
    // Fetched before any return: googletest allows one stderr capture at a time, so a capture left
    // open would break the next call.
    std::string e = ::testing::internal::GetCapturedStderr();
    if (err) *err = e;
    fclose(f);
    return retval;
}

std::string write(const APP_INIT_DATA& aid) {
    FILE* f = tmpfile();
    if (!f) return "";
    EXPECT_EQ(write_init_data_file(f, aid), 0);
    std::string text;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

TEST(AppInitData, ReadsAClientsFile) {
    APP_INIT_DATA aid;
    // Put in before the read, so that the size check at the end of the test shows that neither
    // clear() nor the reader touches the list.
    aid.app_files.push_back("kept");
    ASSERT_EQ(parse(hc_test::read_all(kFixture), aid), 0);
    EXPECT_EQ(aid.major_version, 7);
    EXPECT_EQ(aid.minor_version, 22);
    EXPECT_EQ(aid.release, 2);
    EXPECT_EQ(aid.userid, 4711);
    EXPECT_STREQ(aid.team_name, "Vol <unteers>");
    // Unescaped once: an escaped "&amp;" in the name stays "&amp;".
    EXPECT_STREQ(aid.user_name, "R&D Lab &amp; co");
    EXPECT_STREQ(aid.project_dir, "/var/lib/kavri/projects/www.example.org_vm");
    EXPECT_STREQ(aid.result_name, "vm_job_1234_0");
    EXPECT_EQ(aid.shm_key, -1);
    EXPECT_EQ(aid.slot, 3);
    EXPECT_EQ(aid.client_pid, 2222);
    EXPECT_EQ(aid.wu_cpu_time, 123.5);
    EXPECT_TRUE(aid.using_sandbox);
    EXPECT_EQ(aid.checkpoint_period, 600);
    EXPECT_EQ(aid.ncpus, 2);
    EXPECT_EQ(aid.gpu_opencl_dev_index, 1);
    EXPECT_EQ(aid.process_priority_special, -1);
    // Two line feeds follow the start tag: the reader adds one, and the file has its own.
    EXPECT_STREQ(aid.project_preferences,
                 "<project_preferences>\n\n<guest_memory_mb>2048</guest_memory_mb>\n"
                 "<guest_log_level>2</guest_log_level>\n</project_preferences>");
    EXPECT_EQ(aid.global_prefs.cpu_usage_limit, 75);  // not the "work" venue's
    EXPECT_EQ(aid.global_prefs.max_bytes_sec_down, 131072);
    EXPECT_EQ(aid.global_prefs.daily_xfer_limit_mb, 2048);
    EXPECT_TRUE(aid.global_prefs.cpu_times.week.days[0].present);
    EXPECT_NE(strstr(aid.host_info.p_features, " vmx "), nullptr);
    EXPECT_EQ(aid.host_info.coprocs.n_rsc, 2);
    EXPECT_EQ(aid.host_info.num_opencl_cpu_platforms, 1);
    EXPECT_TRUE(aid.proxy_info.present);
    EXPECT_EQ(aid.proxy_info.http_server_port, 3128);
    // app_file elements are skipped and the list is left alone.
    ASSERT_EQ(aid.app_files.size(), 1u);
}

TEST(AppInitData, WriteThenReadGivesTheSameRecordButNoAppFiles) {
    APP_INIT_DATA aid;
    ASSERT_EQ(parse(hc_test::read_all(kFixture), aid), 0);
    aid.app_files = {"a.vdi", "b & c"};
    // Holds both a bare "&" and a literal "&amp;". Unescaping twice, or not escaping, would merge
    // or damage them on the way back.
    snprintf(aid.wu_name, sizeof(aid.wu_name), "%s", "job <1> & &amp;");
    aid.vbox_window = true;
    std::string text = write(aid);
    EXPECT_NE(text.find("<app_file>b &amp; c</app_file>\n"), std::string::npos);
    // The bare "&" goes out as "&amp;" and the literal "&amp;" as "&amp;amp;", so a single
    // unescaping restores each.
    EXPECT_NE(text.find("<user_name>R&amp;D Lab &amp;amp; co</user_name>\n"), std::string::npos);

    APP_INIT_DATA back;
    ASSERT_EQ(parse(text, back), 0) << text;
    // Doubles are compared exactly, so this also relies on the fixture's numbers fitting into the
    // six decimals that are written.
    EXPECT_TRUE(back.equals_except_app_files(aid)) << text;
    EXPECT_TRUE(back.app_files.empty());
    // Written again, the text is the same: nothing nests or grows.
    back.app_files = aid.app_files;
    // The list had to be copied over first, as reading drops it; otherwise the second text would
    // lack the app_file lines.
    EXPECT_EQ(write(back), text);

    // A cleared record survives the trip too.
    APP_INIT_DATA empty, empty_back;
    // The written 0 for fraction_done_end must win over the reader's default of 1, or the two
    // records would differ.
    ASSERT_EQ(parse(write(empty), empty_back), 0);
    EXPECT_TRUE(empty_back.equals_except_app_files(empty));
}

TEST(AppInitData, CopiesAreDeep) {
    APP_INIT_DATA a;
    ASSERT_EQ(parse(hc_test::read_all(kFixture), a), 0);
    a.app_files = {"x"};
    APP_INIT_DATA b(a);
    EXPECT_TRUE(b.equals_except_app_files(a));
    EXPECT_EQ(b.app_files, a.app_files);
    ASSERT_NE(b.project_preferences, nullptr);
    // Equal text in separate blocks: with a shared pointer, the destructors of both records would
    // free it twice.
    EXPECT_NE(b.project_preferences, a.project_preferences);

    APP_INIT_DATA c;
    c = a;
    APP_INIT_DATA& same = c;
    // Self-assignment through a reference must keep the preferences text instead of freeing what
    // it is about to copy.
    c = same;
    EXPECT_TRUE(c.equals_except_app_files(a));
    EXPECT_STREQ(c.project_preferences, a.project_preferences);
    // Assigning an empty record must also drop the text held before, not just skip a null source.
    c = APP_INIT_DATA();
    EXPECT_EQ(c.project_preferences, nullptr);
    EXPECT_FALSE(c.equals_except_app_files(a));
}

TEST(AppInitData, EdgeCasesOfTheReader) {
    struct Case {
        const char* text;
        int retval;
        const char* message;  // expected on standard error, or ""
    } cases[] = {
        {"<app_init_data></app_init_data>", 0, ""},
        {"<?xml version=\"1.0\"?>\n<app_init_data>\n</app_init_data>\n", 0, ""},
        {"<app_init_data>stray<slot>2</slot></app_init_data>", 0,
         ": unexpected text in init_data.xml: stray\n"},
        {"<init_data><slot>2</slot></init_data>", ERR_XML_PARSE,
         ": no start tag in app init data\n"},
        {"", ERR_XML_PARSE, ": no start tag in app init data\n"},
        {"<app_init_data><slot>2</slot>", ERR_XML_PARSE, ": parse_init_data_file: no end tag\n"},
        {"<app_init_data><global_preferences><max_cpus>1</max_cpus></app_init_data>", ERR_XML_PARSE,
         ""},
        {"<app_init_data><project_preferences><a/>", ERR_XML_PARSE, ""},
    };
    for (const Case& c : cases) {
        APP_INIT_DATA aid;
        // A value that no case's text sets. Finding 0 afterwards proves that the reader cleared
        // the record.
        aid.checkpoint_period = 300;
        std::string err;
        EXPECT_EQ(parse(c.text, aid, &err), c.retval) << c.text;
        // An empty message means that standard error is not compared; such a case checks the
        // return value alone.
        if (*c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.text << err;
        }
        if (c.retval == 0) {
            // This 1 is set by the reader itself, whereas the 0 and the -1 below come from
            // clear().
            EXPECT_EQ(aid.fraction_done_end, 1) << c.text;
            EXPECT_EQ(aid.fraction_done_start, 0) << c.text;
            EXPECT_EQ(aid.checkpoint_period, 0) << c.text;
            EXPECT_EQ(aid.gpu_device_num, -1) << c.text;
        }
    }

    // A wrong root leaves the record as it was; a cut file keeps what came
    // before the cut.
    APP_INIT_DATA aid;
    aid.checkpoint_period = 300;
    aid.slot = 9;
    EXPECT_EQ(parse("<other/>", aid), ERR_XML_PARSE);
    EXPECT_EQ(aid.checkpoint_period, 300);
    EXPECT_EQ(aid.slot, 9);
    // The input ends inside <userid>, after two complete elements, and those two must survive the
    // error.
    EXPECT_EQ(parse("<app_init_data><slot>4</slot><hostid>5</hostid><userid>", aid), ERR_XML_PARSE);
    EXPECT_EQ(aid.slot, 4);
    EXPECT_EQ(aid.hostid, 5);
    EXPECT_EQ(aid.fraction_done_end, 1);

    // Empty-element forms of the nested records leave them empty.
    ASSERT_EQ(parse("<app_init_data><project_preferences/><global_preferences/><host_info/>"
                    "<slot>6</slot></app_init_data>",
                    aid),
              0);
    // The record is reused from the cut file, and the empty element must leave null here, not a
    // pair of bare tags.
    EXPECT_EQ(aid.project_preferences, nullptr);
    EXPECT_EQ(aid.global_prefs.cpu_usage_limit, 100);
    EXPECT_EQ(aid.slot, 6);

    // A boolean with an empty body is refused alone; what follows is still read.
    ASSERT_EQ(
        parse("<app_init_data><using_sandbox></using_sandbox><slot>3</slot></app_init_data>", aid),
        0);
    EXPECT_EQ(aid.slot, 3);

    // Oversized values are cut to their member; an oversized name fails.
    ASSERT_EQ(
        parse("<app_init_data><user_name>" + std::string(300, 'u') + "</user_name><kavri_dir>" +
                  std::string(2000, 'k') + "</kavri_dir></app_init_data>",
              aid),
        0);
    // 300 letters meet a 256-byte member: 255 fit beside the terminator. The 1024-byte directory
    // keeps 1023 in the same way.
    EXPECT_EQ(std::string(aid.user_name), std::string(255, 'u'));
    EXPECT_EQ(std::string(aid.kavri_dir), std::string(1023, 'k'));
    EXPECT_EQ(parse("<app_init_data><" + std::string(5000, 'n') + "></app_init_data>", aid),
              ERR_XML_PARSE);
}

// Numbers that are not finite, and negative CPU counts, durations and
// intervals, are taken for absent, with one line each however often the
// file is read.
TEST(AppInitData, AbsurdNumbersAreIgnored) {
    // ncpus comes three times: "nan" is dropped, 4 is stored, and -1 is dropped without disturbing
    // the 4.
    const std::string text =
        "<app_init_data><ncpus>nan</ncpus><checkpoint_period>-60</checkpoint_period>"
        "<wu_cpu_time>inf</wu_cpu_time><user_total_credit>-5</user_total_credit>"
        "<ncpus>4</ncpus><ncpus>-1</ncpus></app_init_data>";
    APP_INIT_DATA aid;
    std::string err;
    ASSERT_EQ(parse(text, aid, &err), 0);
    EXPECT_EQ(aid.ncpus, 4);
    EXPECT_EQ(aid.checkpoint_period, 0);
    EXPECT_EQ(aid.wu_cpu_time, 0);
    EXPECT_EQ(aid.user_total_credit, -5);
    for (const char* line : {": ignoring ncpus 'nan' in init_data.xml: not a finite number\n",
                             ": ignoring checkpoint_period '-60' in init_data.xml: it cannot be "
                             "negative\n",
                             ": ignoring wu_cpu_time 'inf' in init_data.xml: not a finite number\n",
                             ": ignoring ncpus '-1' in init_data.xml: it cannot be negative\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << err;
    }
    // Four values are rejected, so there are four lines; the credit of -5 is accepted and adds
    // none.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;

    // The same text again gives the same messages, which are already in the reader's set, so
    // nothing is printed although the values are rejected once more.
    ASSERT_EQ(parse(text, aid, &err), 0);
    EXPECT_EQ(err, "");
}

TEST(AppInitData, CutAndGarbledFilesEnd) {
    const std::string good = hc_test::read_all(kFixture);
    size_t end = good.rfind("</app_init_data>");
    APP_INIT_DATA aid;
    // The largest possible prefix stops just short of the final ">", so no length tried here holds
    // a complete end tag. Steps of 7 sample the cuts instead of trying each one.
    for (size_t n = 0; n <= end + strlen("</app_init_data"); n += 7) {
        ASSERT_EQ(parse(good.substr(0, n), aid), ERR_XML_PARSE) << n;
    }
    // The fixed seed makes the random sequence the same on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(11);
    for (int i = 0; i < 200; i++) {
        std::string junk = good;
        for (int k = 0; k < 10; k++) junk[rng() % junk.size()] = static_cast<char>(rng() % 256);
        // The result is ignored, since ten changed bytes may or may not spoil the file. The read
        // only has to come back and leave user_name terminated within its array.
        parse(junk, aid);
        EXPECT_LE(strlen(aid.user_name), sizeof(aid.user_name) - 1);
    }
}

}  // namespace
