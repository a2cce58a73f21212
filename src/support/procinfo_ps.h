// Reads the listing of "ps -axcopid,ppid,rss,vsz,pagein,time,command" as
// macOS prints it: a header line, then per process
//   PID  PPID   RSS      VSZ PAGEIN      TIME COMMAND
// with sizes in KiB and TIME as minutes:seconds ("1:02.50" = 62.5 s).
#ifndef HC_SUPPORT_PROCINFO_PS_H
#define HC_SUPPORT_PROCINFO_PS_H

#include <string>

#include "support/proc_map.h"

// Adds the listed processes to `pm` (see procinfo_add) up to the first line
// that does not hold the seven fields. Numbers are read with a decimal point
// whatever the locale. 0, or -139 when there is no complete header line.
int parse_ps_output(const std::string& text, PROC_MAP& pm);

#endif
