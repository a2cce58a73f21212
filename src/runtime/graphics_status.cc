/*
 * Publishes the task's progress and flags as an XML file, reads that file back, and makes or
 * attaches a memory-mapped block. The writer takes the flags from the global kavri_status, while
 * the reader fills a status object of the caller's. Both block functions derive the file name from
 * the program name and the slot, which is how two processes meet on the same block.
 */
#include "runtime/graphics_status.h"

#include <stdio.h>
#include <sys/stat.h>

#include "runtime/init_data_runtime.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/miofile.h"
#include "support/shmem.h"
#include "support/time_util.h"
#include "support/xml_parser.h"

namespace {

// For "viewer" in slot 3 the name is "kavri_viewer_3". A null program name counts as empty.
void shmem_name(const char* prog_name, char* buf, size_t size) {
    snprintf(buf, size, "kavri_%s_%d", prog_name ? prog_name : "", kavri_runtime_init_data().slot);
}

}  // namespace

int kavri_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done) {
    FILE* f = kavri_fopen(GRAPHICS_STATUS_FILE, "w");
    if (!f) return 0;
    MIOFILE mf;
    mf.init_file(f);
    // %f keeps six decimals, so a reader gets the values rounded to millionths.
    mf.printf(
        "<graphics_status>\n"
        "    <updated_time>%f</updated_time>\n"
        "    <cpu_time>%f</cpu_time>\n"
        "    <elapsed_time>%f</elapsed_time>\n"
        "    <fraction_done>%f</fraction_done>\n"
        "    <kavri_status>\n"
        "        <no_heartbeat>%d</no_heartbeat>\n"
        "        <suspended>%d</suspended>\n"
        "        <quit_request>%d</quit_request>\n"
        "        <abort_request>%d</abort_request>\n"
        "        <network_suspended>%d</network_suspended>\n"
        "    </kavri_status>\n"
        "</graphics_status>\n",
        dtime(), cpu_time, elapsed_time, fraction_done, kavri_status.no_heartbeat,
        kavri_status.suspended, kavri_status.quit_request, kavri_status.abort_request,
        kavri_status.network_suspended);
    fclose(f);
    return 0;
}

int kavri_parse_graphics_status(double& updated_time, double& cpu_time, double& elapsed_time,
                                double& fraction_done, KAVRI_STATUS& status) {
    // Cleared before the open, so a failed call leaves no old values behind. A file that ends
    // early can still leave the values read up to that point.
    updated_time = cpu_time = elapsed_time = fraction_done = 0;
    status = KAVRI_STATUS();
    FILE* f = kavri_fopen(GRAPHICS_STATUS_FILE, "r");
    if (!f) return ERR_FOPEN;
    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    // Stays an error until the closing tag is seen. The writer truncates and refills the file in
    // place, so a reader can meet it half written.
    int rc = ERR_XML_PARSE;
    if (xp.parse_start("graphics_status")) {
        // A true result from read_tag means there is no further tag; the loop then ends with the
        // error still set.
        while (!xp.read_tag()) {
            if (xp.tag_is("/graphics_status")) {
                rc = 0;
                break;
            }
            if (xp.parse_double("updated_time", updated_time)) continue;
            if (xp.parse_double("cpu_time", cpu_time)) continue;
            if (xp.parse_double("elapsed_time", elapsed_time)) continue;
            if (xp.parse_double("fraction_done", fraction_done)) continue;
            // The flags sit inside <kavri_status>; other elements are passed over.
            if (xp.parse_int("no_heartbeat", status.no_heartbeat)) continue;
            if (xp.parse_int("suspended", status.suspended)) continue;
            if (xp.parse_int("quit_request", status.quit_request)) continue;
            if (xp.parse_int("abort_request", status.abort_request)) continue;
            if (xp.parse_int("network_suspended", status.network_suspended)) continue;
        }
    }
    fclose(f);
    return rc;
}

void* kavri_graphics_make_shmem(const char* prog_name, int size) {
    char name[256];
    shmem_name(prog_name, name, sizeof name);
    void* p = nullptr;
    // The size is tested before the cast, which would turn a negative int into a huge size_t.
    if (size <= 0 || create_shmem_mmap(name, static_cast<size_t>(size), &p) != 0) return nullptr;
    // chmod ignores the umask, so the group gets its write permission whatever mask the process
    // runs with.
    chmod(name, 0660);
    return p;
}

void* kavri_graphics_get_shmem(const char* prog_name) {
    char name[256];
    shmem_name(prog_name, name, sizeof name);
    void* p = nullptr;
    // Attaching needs a block made earlier under the same program name and slot; otherwise the
    // result is null.
    if (attach_shmem_mmap(name, &p) != 0) return nullptr;
    return p;
}
