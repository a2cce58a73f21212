#include "jobfiles/vbox_checkpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cmath>

#include "tasklog/vboxlogging.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/miofile.h"
#include "support/xml_parser.h"

namespace {

const char kCheckpointFile[] = "vbox_checkpoint.xml";
const char kCheckpointTemp[] = "vbox_checkpoint.xml.tmp";
const char kWebapiFile[] = "vbox_webapi.xml";
const char kRemoteDesktopFile[] = "vbox_remote_desktop.xml";

// Opens `path` for writing only if it does not exist yet, so a file left by
// an earlier run is never touched. Null when it exists or cannot be made.
FILE* create_new(const char* path, bool& existed) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    existed = fd < 0 && errno == EEXIST;
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) close(fd);
    return f;
}

void write_port_file(const char* path, const char* root, int port) {
    bool existed;
    FILE* f = create_new(path, existed);
    if (existed) return;
    bool ok = f != nullptr;
    if (f) {
        MIOFILE mf;
        mf.init_file(f);
        ok = mf.printf("<%s>\n  <host_port>%d</host_port>\n</%s>\n", root, port, root) > 0;
        ok = fclose(f) == 0 && ok;
    }
    if (!ok) vboxlog_msg("VBOX_CHECKPOINT::write(): can't create %s", path);
}

// The record is the program's own, so an impossible value means a damaged
// file: it counts as no earlier work rather than reaching the client as a
// negative or not-a-number time, or VirtualBox as a port that cannot be.
double checked_seconds(const char* name, double value) {
    if (std::isfinite(value) && value >= 0) return value;
    vboxlog_msg("VBOX_CHECKPOINT::parse(): impossible %s, taken as 0", name);
    return 0;
}

int checked_port(const char* name, int value) {
    if (value >= 0 && value <= 65535) return value;
    vboxlog_msg("VBOX_CHECKPOINT::parse(): impossible %s, taken as 0", name);
    return 0;
}

}  // namespace

void VBOX_CHECKPOINT::clear() {
    elapsed_time = 0;
    cpu_time = 0;
    webapi_port = 0;
    remote_desktop_port = 0;
}

int VBOX_CHECKPOINT::parse() {
    FILE* f = kavri_fopen(kCheckpointFile, "r");
    if (!f) return ERR_FOPEN;
    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    int retval = parse(xp);
    fclose(f);
    return retval;
}

int VBOX_CHECKPOINT::parse(XML_PARSER& xp) {
    if (!xp.parse_start("vbox_checkpoint")) return ERR_XML_PARSE;
    while (!xp.read_tag()) {
        if (xp.last_was_tag) {
            if (xp.tag_is("/vbox_checkpoint")) return 0;
            double seconds;
            int port;
            if (xp.parse_double("elapsed_time", seconds)) {
                elapsed_time = checked_seconds("elapsed_time", seconds);
                continue;
            }
            if (xp.parse_double("cpu_time", seconds)) {
                cpu_time = checked_seconds("cpu_time", seconds);
                continue;
            }
            if (xp.parse_int("webapi_port", port)) {
                webapi_port = checked_port("webapi_port", port);
                continue;
            }
            if (xp.parse_int("remote_desktop_port", port)) {
                remote_desktop_port = checked_port("remote_desktop_port", port);
                continue;
            }
        }
        vboxlog_msg("VBOX_CHECKPOINT::parse(): unexpected text %s", xp.current_tag);
    }
    return ERR_XML_PARSE;
}

int VBOX_CHECKPOINT::write() {
    // Written aside and renamed over the old record, so that an interrupted
    // write never leaves a half record behind in place of the last good one.
    bool ok = false;
    if (FILE* f = kavri_fopen(kCheckpointTemp, "w")) {
        MIOFILE mf;
        mf.init_file(f);
        ok = mf.printf(
                 "<vbox_checkpoint>\n"
                 "    <elapsed_time>%f</elapsed_time>\n"
                 "    <cpu_time>%f</cpu_time>\n"
                 "    <webapi_port>%d</webapi_port>\n"
                 "    <remote_desktop_port>%d</remote_desktop_port>\n"
                 "</vbox_checkpoint>\n",
                 elapsed_time, cpu_time, webapi_port, remote_desktop_port) > 0;
        ok = fflush(f) == 0 && ok;
        ok = fsync(fileno(f)) == 0 && ok;
        ok = fclose(f) == 0 && ok;
        ok = ok && rename(kCheckpointTemp, kCheckpointFile) == 0;
        if (!ok) unlink(kCheckpointTemp);
    }
    if (!ok) vboxlog_msg("VBOX_CHECKPOINT::write(): can't create %s", kCheckpointFile);

    write_port_file(kWebapiFile, "webapi", webapi_port);
    write_port_file(kRemoteDesktopFile, "remote_desktop", remote_desktop_port);
    return 0;
}

int VBOX_CHECKPOINT::update(double elapsed, double cpu) {
    elapsed_time = elapsed;
    cpu_time = cpu;
    return write();
}
