// Draws a rehearsal's timeline (timeline_data.h) as one self-contained HTML
// page: inline CSS and SVG, no script, nothing fetched. Fraction done and CPU
// time against elapsed time, lanes for the task's runs, suspensions, restart
// waits, checkpoints, trickles, uploads and requests, the ending, and the
// task log's key lines beside it. Every text that came from the task or the
// guest is escaped.
#ifndef HC_TOOLS_CLIENT_SIM_TIMELINE_PAGE_H
#define HC_TOOLS_CLIENT_SIM_TIMELINE_PAGE_H

#include <string>

#include "timeline_data.h"

namespace client_sim {

// `text` safe inside HTML text and attribute values.
std::string html_escape(const std::string& text);

// The whole page; `title` names the rehearsal (the slot, say).
std::string timeline_page(const Timeline& timeline, const std::string& title);

}  // namespace client_sim

#endif
