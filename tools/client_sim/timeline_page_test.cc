#include "timeline_page.h"

#include <gtest/gtest.h>

#include <string>

namespace client_sim {
namespace {

TEST(TimelinePage, EscapesEveryMarkupCharacter) {
    EXPECT_EQ(html_escape("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;");
    EXPECT_EQ(html_escape("plain text"), "plain text");
}

// Texts the guest and the task control reach the page through: the task
// log, trickles, uploads, finish messages, the slot's name.
TEST(TimelinePage, OutsideTextNeverBecomesMarkupAndNothingIsFetched) {
    const std::string hostile = "<script>alert(1)</script><img src=x onerror=alert(2)>\"'&";
    Timeline tl;
    tl.end = 10;
    tl.runs.push_back({0, 10, "run 1: " + hostile});
    tl.suspensions.push_back({2, 3, "suspended"});
    tl.points.push_back({1, 0.5, 2, 1});
    tl.points.push_back({2, 0.6, 3, 1});
    tl.points.push_back({8, 0.9, 4, 2});  // a run that reported once
    tl.marks.push_back({TimelineMark::kTrickle, 4, "trickle-up " + hostile});
    tl.marks.push_back({TimelineMark::kUpload, 5, "upload " + hostile});
    tl.log_lines.push_back({6, "ERROR " + hostile});
    tl.outcome = "Finished with status 1: " + hostile;
    std::string page = timeline_page(tl, "slot " + hostile);

    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Every tag is the page's own: none runs, handles an event or loads
    // anything, so the page is self-contained.
    for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        std::string tag = page.substr(at, page.find('>', at) - at + 1);
        for (const char* bad : {"<script", "<img", "<link", "<iframe", " on", "src=", "href=",
                                "url(", "@import"})
            EXPECT_EQ(tag.find(bad), std::string::npos) << tag;
    }
    EXPECT_NE(page.find("<svg id=\"timeline\""), std::string::npos);
    EXPECT_NE(page.find("<polyline class=\"fraction\""), std::string::npos);
    EXPECT_NE(page.find("<polyline class=\"cpu\""), std::string::npos);
    EXPECT_NE(page.find("<circle class=\"fraction\""), std::string::npos);
}

// The chart takes the page's width, the ending and a failed upload are
// drawn as such, and one run is one run.
TEST(TimelinePage, FitsTheWindowAndMarksTheEndingAndFailures) {
    Timeline tl;
    tl.end = 10;
    tl.runs.push_back({0, 10, "run 1"});
    tl.points.push_back({1, 0.5, 2, 1});
    TimelineMark failed{TimelineMark::kUpload, 5, "upload FAILED: b status=-163"};
    failed.failed = true;
    tl.marks.push_back(failed);
    tl.ending = 9;
    tl.outcome = "Stopped: timeout";
    std::string page = timeline_page(tl, "slot");
    std::string svg_tag = page.substr(page.find("<svg"), page.find('>', page.find("<svg")) -
                                                             page.find("<svg"));
    EXPECT_EQ(svg_tag.find(" width="), std::string::npos) << svg_tag;
    EXPECT_NE(svg_tag.find("viewBox="), std::string::npos) << svg_tag;
    EXPECT_NE(page.find("svg{display:block;width:100%"), std::string::npos);
    EXPECT_NE(page.find("<polygon class=\"upload failed\""), std::string::npos);
    EXPECT_NE(page.find("<line class=\"ending bad-line\""), std::string::npos);
    EXPECT_NE(page.find("<p>1 run, 10.0 s elapsed, 1 status message;"), std::string::npos);
}

}  // namespace
}  // namespace client_sim
