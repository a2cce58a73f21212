/*
 * Turns a timeline into one HTML string by appending SVG and HTML fragments. timeline_page()
 * builds a Drawing from the end time and rounds the highest CPU time up to an axis top; the
 * helpers are given these, so bands, grid, curves and marks share one scale. They append to the
 * same svg string, and SVG paints in document order: the bands go in first, then the grid, the
 * curves, and the marks on top. Text from the timeline goes through html_escape() where it enters
 * the markup.
 */
#include "timeline_page.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace client_sim {

namespace {

// The drawing's geometry, in SVG units.
constexpr double kWidth = 960;
constexpr double kLeft = 110;   // lane names and the fraction axis
constexpr double kRight = 72;   // the CPU time axis
constexpr double kPlotTop = 30;
constexpr double kPlotHeight = 220;
// The 40 units between plot and lanes hold the time labels (16 below the plot) and the axis name
// (32 below). The lanes start at 30 + 220 + 40 = 290.
constexpr double kLaneTop = kPlotTop + kPlotHeight + 40;
constexpr double kLaneHeight = 26;

// The order is the lane number: timeline_page() passes 0 to 2 to spans(), and marks() uses 3 to 6
// for its marks and 7 for the log lines. Moving or inserting a name needs the same change there.
const char* const kLanes[] = {"runs",     "suspended", "restart waits", "checkpoints",
                              "trickles", "uploads",   "requests",      "task log"};
constexpr int kLaneCount = sizeof kLanes / sizeof kLanes[0];

// One decimal is fine enough for drawing units. The same rounding shows in the hover titles, where
// 3.46 s reads 3.5 s.
std::string num(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// 1, 2 or 5 times a power of ten, so that `span` takes about `count` steps.
double nice_step(double span, int count) {
    // A span of 10 in 8 steps gives raw 1.25 and p 1, so the step is 2 and the time axis gets six
    // ticks, 0 to 10.
    double raw = span / count;
    // Written as a negation so that NaN ends here too, along with zero and negative spans; log10
    // below needs a positive value.
    if (!(raw > 0)) return 1;
    double p = pow(10, floor(log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * p) return m * p;
    }
    // A fallback for rounding in log10 and pow that leaves raw just above 10 * p.
    return 10 * p;
}

// Below two minutes the value keeps its fraction, so a tick at 2.5 reads "2.5 s". From there on it
// is split into fields: 150 gives 2:30 and 3725 gives 1:02:05.
std::string duration(double s) {
    char text[32];
    if (s < 120) {
        snprintf(text, sizeof text, "%g s", s);
    } else {
        // Rounded before the hour is tested, so 3599.6 becomes 1:00:00 and not 60:00.
        long v = lround(s);
        if (v >= 3600)
            snprintf(text, sizeof text, "%ld:%02ld:%02ld", v / 3600, v / 60 % 60, v % 60);
        else
            snprintf(text, sizeof text, "%ld:%02ld", v / 60, v % 60);
    }
    return text;
}

// The one place where seconds become horizontal units and lane numbers become vertical ones.
class Drawing {
  public:
    // x() divides by end_, so a timeline that ends at 0 is drawn on a scale of one second.
    explicit Drawing(double end) : end_(end > 0 ? end : 1) {}
    double x(double t) const {
        // Times outside 0..end_ are drawn at the plot's edge. The plot is 960 - 110 - 72 = 778
        // units wide: with an end of 10, time 5 lands at 110 + 389 = 499.
        return kLeft + (kWidth - kLeft - kRight) * std::min(std::max(t, 0.0), end_) / end_;
    }
    // The top edge of a lane; kLaneCount as the argument gives the bottom edge of the last one.
    static double lane_y(int lane) { return kLaneTop + lane * kLaneHeight; }
    double end() const { return end_; }

  private:
    double end_;
};

// `max_cpu` must be the value curves() divides by, or the labels on the right would not fit the
// CPU curve.
void axes(std::string& svg, const Drawing& d, double max_cpu) {
    double bottom = kPlotTop + kPlotHeight;
    double lanes_bottom = Drawing::lane_y(kLaneCount);
    double step = nice_step(d.end(), 8);
    // The tolerance keeps the last tick when the added-up steps overshoot the end by a rounding
    // error.
    for (double t = 0; t <= d.end() + step * 1e-9; t += step) {
        std::string x = num(d.x(t));
        svg += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + num(kPlotTop) + "\" x2=\"" + x +
               "\" y2=\"" + num(lanes_bottom) + "\"/>";
        svg += "<text class=\"tick\" x=\"" + x + "\" y=\"" + num(bottom + 16) +
               "\" text-anchor=\"middle\">" + duration(t) + "</text>";
    }
    // Both vertical axes share these lines: p is the fraction in percent and also the share of
    // max_cpu. With max_cpu 8, the line at 25 reads 25% on the left and 2 s on the right.
    for (int p = 0; p <= 100; p += 25) {
        std::string y = num(bottom - kPlotHeight * p / 100);
        svg += "<line class=\"grid\" x1=\"" + num(kLeft) + "\" y1=\"" + y + "\" x2=\"" +
               num(kWidth - kRight) + "\" y2=\"" + y + "\"/>";
        svg += "<text class=\"tick fraction\" x=\"" + num(kLeft - 6) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + std::to_string(p) +
               "%</text>";
        char cpu[32];
        snprintf(cpu, sizeof cpu, "%.4g s", max_cpu * p / 100);
        svg += "<text class=\"tick cpu\" x=\"" + num(kWidth - kRight + 6) + "\" y=\"" + y +
               "\" dominant-baseline=\"middle\">" + cpu + "</text>";
    }
    svg += "<text class=\"axis fraction\" x=\"" + num(kLeft - 6) + "\" y=\"" + num(kPlotTop - 12) +
           "\" text-anchor=\"end\">fraction done</text>";
    svg += "<text class=\"axis cpu\" x=\"" + num(kWidth - kRight + 6) + "\" y=\"" +
           num(kPlotTop - 12) + "\" text-anchor=\"end\">CPU time</text>";
    svg += "<text class=\"axis\" x=\"" + num(kWidth - kRight) + "\" y=\"" + num(bottom + 32) +
           "\" text-anchor=\"end\">elapsed time</text>";
    for (int i = 0; i < kLaneCount; i++) {
        svg += "<text class=\"lane\" x=\"" + num(kLeft - 6) + "\" y=\"" +
               num(Drawing::lane_y(i) + kLaneHeight / 2) +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + kLanes[i] + "</text>";
    }
}

// Bands in a lane, and the same stretch shaded over the plot.
void spans(std::string& svg, const Drawing& d, const std::vector<TimelineSpan>& list, int lane,
           const char* css, bool shade_plot) {
    for (const TimelineSpan& s : list) {
        // At least two units wide, so that a short span can still be seen and hovered over: with
        // an end of 1000, one second is only 0.8 units.
        double x0 = d.x(s.from), w = std::max(2.0, d.x(s.to) - x0);
        std::string title = "<title>" + html_escape(s.label) + " (" + num(s.from) + " s to " +
                            num(s.to) + " s)</title>";
        // The shade class makes this copy translucent, so where a suspension falls within a run
        // both tints show.
        if (shade_plot) {
            svg += "<rect class=\"" + std::string(css) + " shade\" x=\"" + num(x0) + "\" y=\"" +
                   num(kPlotTop) + "\" width=\"" + num(w) + "\" height=\"" + num(kPlotHeight) +
                   "\">" + title + "</rect>";
        }
        svg += "<rect class=\"" + std::string(css) + "\" x=\"" + num(x0) + "\" y=\"" +
               num(Drawing::lane_y(lane) + 4) + "\" width=\"" + num(w) + "\" height=\"" +
               num(kLaneHeight - 8) + "\" rx=\"3\">" + title + "</rect>";
    }
}

// Points of one run must stand next to each other in tl.points, as a line is cut at each change of
// run number. Both quantities are drawn as a share of the plot's height, so a fraction is expected
// in 0..1 and max_cpu must not be 0.
void curves(std::string& svg, const Drawing& d, const Timeline& tl, double max_cpu) {
    double bottom = kPlotTop + kPlotHeight;
    // One line per run and quantity: a restart starts it again.
    for (int which = 0; which < 2; which++) {
        const char* css = which ? "cpu" : "fraction";
        std::string points, x, y;
        int run = -1, count = 0;
        // Draws what has been collected and starts afresh. It sees x and y by reference, so they
        // hold the last point added, which for a single report is the whole run.
        auto flush = [&]() {
            if (count == 1) {
                // A run that reported once is a dot, not an invisible line.
                svg += std::string("<circle class=\"") + css + "\" cx=\"" + x + "\" cy=\"" + y +
                       "\" r=\"3\"/>";
            } else if (count > 1) {
                svg += std::string("<polyline class=\"") + css + "\" points=\"" + points + "\"/>";
            }
            points.clear();
            count = 0;
        };
        for (const TimelinePoint& p : tl.points) {
            // Must come before x and y are overwritten, since the dot is drawn from their old
            // values. Points of runs 1, 1, 2 give a polyline here when run 2 begins, and a dot
            // from the flush after the loop. At the first point count is 0 and nothing is drawn.
            if (p.run != run) flush();
            run = p.run;
            double v = which ? p.cpu / max_cpu : p.fraction;
            x = num(d.x(p.t));
            y = num(bottom - kPlotHeight * v);
            points += x + "," + y + " ";
            count++;
        }
        // The last run has no following point to end it.
        flush();
    }
}

void marks(std::string& svg, const Drawing& d, const Timeline& tl) {
    for (const TimelineMark& m : tl.marks) {
        // These are indexes into kLanes. A kind not named here falls into lane 6, and the class
        // below is chosen from the lane, so it is drawn as a request.
        int lane = m.kind == TimelineMark::kCheckpoint ? 3
                   : m.kind == TimelineMark::kTrickle  ? 4
                   : m.kind == TimelineMark::kUpload   ? 5
                                                       : 6;
        double x = d.x(m.t), y = Drawing::lane_y(lane) + kLaneHeight / 2;
        std::string title = "<title>" + num(m.t) + " s: " + html_escape(m.text) + "</title>";
        std::string css = lane == 3 ? "checkpoint" : lane == 4 ? "trickle" : lane == 5 ? "upload"
                                                                                       : "request";
        // The stylesheet has a failed look for uploads only: white with a red outline. Its
        // two-class rule outranks the plain upload colours.
        if (m.failed) css += " failed";
        svg += "<line class=\"" + css + " tick-line\" x1=\"" + num(x) + "\" y1=\"" +
               num(kPlotTop) + "\" x2=\"" + num(x) + "\" y2=\"" + num(kPlotTop + kPlotHeight) +
               "\"/>";
        // A diamond reaching 7 units from the lane's middle each way. It carries the hover title;
        // the dashed line over the plot does not.
        svg += "<polygon class=\"" + css + "\" points=\"" + num(x) + "," +
               num(y - 7) + " " + num(x + 7) + "," + num(y) + " " + num(x) + "," + num(y + 7) +
               " " + num(x - 7) + "," + num(y) + "\">" + title + "</polygon>";
    }
    // A negative ending means there is none to draw.
    if (tl.ending >= 0) {
        // The ending across plot and lanes, named below them.
        std::string x = num(d.x(tl.ending));
        std::string css = tl.succeeded ? "ending ok-line" : "ending bad-line";
        svg += "<line class=\"" + css + "\" x1=\"" + x + "\" y1=\"" + num(kPlotTop - 4) +
               "\" x2=\"" + x + "\" y2=\"" + num(Drawing::lane_y(kLaneCount)) + "\"><title>" +
               num(tl.ending) + " s: " + html_escape(tl.outcome) + "</title></line>";
        // Anchored at its end, the label grows to the left and stays inside the drawing when the
        // ending is at the right edge.
        svg += "<text class=\"" + css + "\" x=\"" + num(d.x(tl.ending) - 4) + "\" y=\"" +
               num(Drawing::lane_y(kLaneCount) + 14) + "\" text-anchor=\"end\">" +
               (tl.succeeded ? "finished" : "ended") + "</text>";
    }
    for (const TaskLogLine& l : tl.log_lines) {
        // A negative time marks a line that could not be placed; it shows up only in the table
        // beside the chart.
        if (l.t < 0) continue;
        double x = d.x(l.t), y = Drawing::lane_y(7);
        svg += "<line class=\"logline\" x1=\"" + num(x) + "\" y1=\"" + num(y + 5) + "\" x2=\"" +
               num(x) + "\" y2=\"" + num(y + kLaneHeight - 5) + "\"><title>" + num(l.t) + " s: " +
               html_escape(l.text) + "</title></line>";
    }
}

// The class names are those written by axes(), spans(), curves(), marks() and timeline_page(), so
// a rename has to be made on both sides. The ending's label shares its classes with the ending's
// line; text.ending turns off the stroke that would otherwise thicken its letters.
const char kStyle[] =
    "body{font-family:sans-serif;margin:16px;color:#222;background:#fff}"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:15px;margin:4px 0}"
    ".outcome{font-size:16px;font-weight:bold;padding:6px 10px;border-radius:4px;"
    "display:inline-block;margin:6px 0 12px}"
    ".ok{background:#dff3df;color:#145214}.bad{background:#fbe3e3;color:#7a1414}"
    ".page{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}"
    ".chart{flex:1 1 640px;min-width:0;max-width:1200px}"
    ".chart svg{display:block;width:100%;height:auto}"
    ".log{flex:1 1 300px;min-width:280px;max-height:720px;overflow:auto;"
    "border:1px solid #ddd;padding:4px 8px}"
    ".log table{border-collapse:collapse;font-family:monospace;font-size:12px}"
    ".log td{padding:1px 6px;vertical-align:top}.log td.t{text-align:right;color:#666;"
    "white-space:nowrap}"
    "svg text{font-size:12px;fill:#333}.tick{fill:#666}.axis{font-weight:bold}"
    ".grid{stroke:#e4e4e4;stroke-width:1}"
    "polyline{fill:none;stroke-width:2}polyline.fraction{stroke:#1f6fd1}"
    "polyline.cpu{stroke:#e0841b}circle.fraction{fill:#1f6fd1}circle.cpu{fill:#e0841b}"
    "text.fraction{fill:#1f6fd1}text.cpu{fill:#e0841b}"
    ".run{fill:#8fc98f}.suspended{fill:#bbb}.wait{fill:#f2d27a}.shade{opacity:.35}"
    ".run.shade{opacity:.12}"
    ".checkpoint{fill:#7b3fb5;stroke:#7b3fb5}.trickle{fill:#1a9c8c;stroke:#1a9c8c}"
    ".upload{fill:#2e86c1;stroke:#2e86c1}.upload.failed{fill:#fff;stroke:#c0392b;"
    "stroke-width:2}.request{fill:#444;stroke:#444}"
    ".ending{stroke-width:2}.ok-line{stroke:#1e7b1e;fill:#1e7b1e}"
    ".bad-line{stroke:#c0392b;fill:#c0392b}text.ending{font-weight:bold;stroke:none}"
    ".tick-line{stroke-dasharray:3 3;stroke-width:1;opacity:.6}"
    ".logline{stroke:#555;stroke-width:1}"
    ".legend span{margin-right:14px;font-size:13px;white-space:nowrap;display:inline-block}"
    ".legend i{display:inline-block;width:12px;height:12px;margin-right:4px;"
    "vertical-align:middle}";

}  // namespace

// Works in one pass over the input, so the & of an entity just written is not escaped again.
// Multi-byte UTF-8 characters pass unchanged, as none of their bytes equals an ASCII character.
std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string timeline_page(const Timeline& tl, const std::string& title) {
    Drawing d(tl.end);
    double max_cpu = 0;
    for (const TimelinePoint& p : tl.points) max_cpu = std::max(max_cpu, p.cpu);
    // Four steps match the four gaps between the 25% lines, so the CPU labels are round and the
    // highest point stays within the plot: 6.3 s gives a step of 2 and an axis up to 8. Without
    // any CPU time the axis ends at 1, which keeps curves() from dividing by 0.
    max_cpu = max_cpu > 0 ? nice_step(max_cpu, 4) * 4 : 1;
    // The 20 units below the lanes hold the ending's label, whose baseline is 14 below them: 290 +
    // 8 * 26 + 20 = 518.
    double height = Drawing::lane_y(kLaneCount) + 20;

    // Drawn in its own units and scaled to the page's width.
    std::string svg = "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      num(kWidth) + " " + num(height) + "\" role=\"img\">";
    spans(svg, d, tl.runs, 0, "run", true);
    spans(svg, d, tl.suspensions, 1, "suspended", true);
    spans(svg, d, tl.waits, 2, "wait", true);
    axes(svg, d, max_cpu);
    curves(svg, d, tl, max_cpu);
    marks(svg, d, tl);
    svg += "</svg>";

    std::string log = "<table>";
    for (const TaskLogLine& l : tl.log_lines) {
        // The time is cut to its whole second. An unplaced line gets an empty cell, which keeps
        // its text in the second column.
        log += "<tr><td class=\"t\">" + (l.t >= 0 ? duration(floor(l.t)) : std::string()) +
               "</td><td>" + html_escape(l.text) + "</td></tr>";
    }
    log += "</table>";
    if (tl.log_lines_left_out) {
        log += "<p>" + std::to_string(tl.log_lines_left_out) + " more key lines not shown.</p>";
    }
    if (tl.log_lines.empty()) log += "<p>No task log lines.</p>";

    // The colours repeat those in kStyle, so a change has to be made in both places.
    std::string legend =
        "<div class=\"legend\"><span><i style=\"background:#1f6fd1\"></i>fraction done</span>"
        "<span><i style=\"background:#e0841b\"></i>CPU time</span>"
        "<span><i style=\"background:#8fc98f\"></i>run</span>"
        "<span><i style=\"background:#bbb\"></i>suspended</span>"
        "<span><i style=\"background:#f2d27a\"></i>restart wait</span>"
        "<span><i style=\"background:#7b3fb5\"></i>checkpoint</span>"
        "<span><i style=\"background:#1a9c8c\"></i>trickle</span>"
        "<span><i style=\"background:#2e86c1\"></i>upload</span>"
        "<span><i style=\"border:2px solid #c0392b;width:8px;height:8px\"></i>failed upload</span>"
        "<span><i style=\"background:#444\"></i>request</span>"
        "<span><i style=\"background:#1e7b1e;width:3px\"></i>ending</span></div>";

    char summary[160];
    // Holds only numbers and fixed words, so it enters the page without html_escape().
    snprintf(summary, sizeof summary, "%zu run%s, %.1f s elapsed, %zu status message%s",
             tl.runs.size(), tl.runs.size() == 1 ? "" : "s", tl.end, tl.points.size(),
             tl.points.size() == 1 ? "" : "s");
    // The policy forbids scripts and loading; inline styles stay allowed because the style element
    // and the legend's style attributes need them.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">"
           "<title>Rehearsal timeline: " +
           html_escape(title) + "</title><style>" + kStyle +
           "</style></head><body><h1>Rehearsal timeline: " + html_escape(title) +
           "</h1><div id=\"outcome\" class=\"outcome " + (tl.succeeded ? "ok" : "bad") + "\">" +
           html_escape(tl.outcome) + "</div><p>" + summary +
           "; hover over a mark for its details.</p><div class=\"page\"><div class=\"chart\">" +
           svg + legend + "</div><div class=\"log\"><h2>Task log</h2>" + log +
           "</div></div></body></html>\n";
}

}  // namespace client_sim
