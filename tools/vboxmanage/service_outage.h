// VirtualBox's service (VBoxSVC) gone for a while: a crash or an update
// takes it down, its VM processes end, and until a new one is up every
// VBoxManage call fails to reach it. The outage's end is a file in the user
// home, so that every invocation sees the same outage.
#ifndef HC_TOOLS_VBOXMANAGE_SERVICE_OUTAGE_H
#define HC_TOOLS_VBOXMANAGE_SERVICE_OUTAGE_H

#include <string>

#include "home.h"

namespace standin {

// The service is gone from now on for `seconds`.
void begin_service_outage(const Home& home, double seconds);

// Whether the service is gone right now.
bool service_down(const Home& home);

// What VBoxManage prints on standard error when it cannot reach the service
// (as on Linux and macOS, where XPCOM reports the aborted connection).
extern const char kServiceDownText[];

}  // namespace standin

#endif
