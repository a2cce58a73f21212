// VBOX_JOB::parse over any job description, read from "vbox_job.xml" in the
// sandbox the way the task reads it, and the rules every parsed job keeps.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jobfiles/vbox_job.h"
#include "support/miofile.h"
#include "support/xml_parser.h"

using hc_fuzz::check;

namespace {

// A file name the job gives stays in its directory: not absolute, and no
// ".." among its parts.
bool stays_put(const std::string& name) {
    if (!name.empty() && name[0] == '/') return false;
    for (const std::string& part : hc_fuzz::split(name, '/')) {
        if (part == "..") return false;
    }
    return true;
}

void check_job(const VBOX_JOB& job, int rc) {
    check(rc == 0 || rc == -112 || rc == -108, "unexpected result");
    check(!(job.vram_size_mb < 16) && !(job.vram_size_mb > 128), "video memory outside 16..128");
    check(job.vm_graphics_controller_type == "VBoxVGA", "graphics controller was read");
    check(job.port_forwards.size() <= 256, "more than 256 port-forwarding rules");
    for (const VBOX_PORT_FORWARD& pf : job.port_forwards) {
        check(pf.nports == 0, "a port range was stored unexpanded");
        check(pf.host_port >= 0 && pf.guest_port >= 0, "a negative port");
    }
    for (double d : {job.memory_size_mb, job.job_duration, job.minimum_checkpoint_interval,
                     job.minimum_heartbeat_interval}) {
        check(isfinite(d) && d >= 0, "a duration, interval or size not finite or negative");
    }
    check(job.pf_guest_port >= 0 && job.pf_host_port >= 0, "a negative port");
    std::vector<std::string> names = {job.fraction_done_filename, job.heartbeat_filename,
                                      job.completion_trigger_file, job.temporary_exit_trigger_file,
                                      job.multiattach_vdi_file};
    names.insert(names.end(), job.copy_to_shared.begin(), job.copy_to_shared.end());
    names.insert(names.end(), job.trickle_trigger_files.begin(), job.trickle_trigger_files.end());
    for (const VBOX_INTERMEDIATE_UPLOAD& u : job.intermediate_uploads) {
        check(!u.requested && !u.done, "a new upload is already flagged");
        names.push_back(u.filename);
    }
    for (const std::string& name : names)
        check(stays_put(name), "a file name leaves its directory");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::string text = hc_fuzz::as_text(data, size);

    // A soft-link line would send the reader to a file outside the sandbox;
    // such documents are read from memory only.
    std::string first_line = text.substr(0, text.find('\n'));
    if (first_line.find("soft_link") == std::string::npos) {
        hc_fuzz::write_file("vbox_job.xml", text);
        VBOX_JOB job;
        check_job(job, job.parse());
    }

    MIOFILE mf;
    mf.init_buf_read(text.c_str());
    XML_PARSER xp(&mf);
    VBOX_JOB job;
    int rc = xp.parse_start("vbox_job") ? job.parse(xp) : -112;
    check_job(job, rc);
    return 0;
}
