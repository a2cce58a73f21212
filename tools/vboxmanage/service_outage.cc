/*
 * Keeps an outage as one file holding the time it ends: begin_service_outage writes it and
 * service_down compares it with the clock, so an outage ends by itself with no call to clear it.
 */
#include "service_outage.h"

#include <stdlib.h>

#include "util.h"

namespace standin {

namespace {

std::string outage_file(const Home& home) {
    return home.dir + "/standin-service-down";
}

}  // namespace

const char kServiceDownText[] =
    "VBoxManage: error: Failed to create the VirtualBox object!\n"
    "VBoxManage: error: Code NS_ERROR_ABORT (0x80004004) - Operation aborted (extended info not "
    "available)\n"
    "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to "
    "start.\n";

void begin_service_outage(const Home& home, double seconds) {
    write_file_atomic(outage_file(home), strformat("%.6f\n", now_epoch() + seconds));
}

bool service_down(const Home& home) {
    std::string text;
    if (!read_file(outage_file(home), text)) return false;
    // Text that is not a number reads as 0, long past, so the service counts as up.
    return now_epoch() < atof(text.c_str());
}

}  // namespace standin
