/*
 * Sets up the VM controller in its idle state, ties it to its client and answers the questions
 * that need no VBoxManage call. The constructor points the client at constant empty objects, so
 * the status and init data can be read before attach_client swaps in the real ones. cleanup()
 * drives the virtual power-off and deregistration that the concrete controller supplies. The
 * floppy calls share one owned channel, which the destructor deletes.
 */
#include "hypervisor/vbox_base.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "tasklog/vboxlogging.h"
#include "floppy/floppyio.h"
#include "initdata/app_init_data.h"
#include "support/error_numbers.h"
#include "support/proc_util.h"
#include "support/subprocess.h"
#include "support/time_util.h"

namespace {

// The client a controller sees until the driver attaches the real one: no
// request, no init data. Read-only, so no controller can leave anything in
// it for another.
constexpr KAVRI_STATUS kNoRequests{};
const APP_INIT_DATA& empty_init_data() {
    static const APP_INIT_DATA none;
    return none;
}

}  // namespace

VBOX_BASE::VBOX_BASE()
    : floppy_io(nullptr),
      current_cpu_time(0),
      suspended(false),
      network_suspended(false),
      online(false),
      saving(false),
      restoring(false),
      crashed(false),
      vm_pid_valid(false),
      register_only(false),
      rd_host_port(0),
      headless(true),
      vm_pid(0),
      client_status_(&kNoRequests),
      client_init_data_(&empty_init_data()),
      vbm_process_runner_(&hc::subprocess_vbm_runner()) {
    VBOX_JOB::clear();
    // run_state is declared after log_reader, so its folder watch is handed over here in the body,
    // when both members are constructed.
    log_reader.watch_with(&run_state.folder_watch);
}

VBOX_BASE::~VBOX_BASE() {
    if (floppy_io) {
        delete floppy_io;
        floppy_io = nullptr;
    }
}

void VBOX_BASE::attach_client(const KAVRI_STATUS& status, const APP_INIT_DATA& init_data) {
    client_status_ = &status;
    client_init_data_ = &init_data;
}

bool VBOX_BASE::client_wants_stop() const {
    return client_status_->no_heartbeat || client_status_->quit_request ||
           client_status_->abort_request;
}

void VBOX_BASE::record_ports() {
    if (!port_record_) return;
    port_record_->webapi_port = pf_host_port;
    port_record_->remote_desktop_port = rd_host_port;
    port_record_->write();
}

bool VBOX_BASE::vm_process_running() const {
    if (!vm_pid_valid) return false;
    // The folder watch's notices are asked in the same system call, so that
    // a quiet pass reads none.
    hc::FolderWatch& watch = run_state.folder_watch;
    bool waiting = true;
    bool running = run_state.vm_process_watch.running(vm_pid, watch.fd(), waiting);
    watch.polled(waiting);
    return running;
}

int VBOX_BASE::cleanup() {
    poweroff();
    // Must come before deregister_vm(true), which deletes the VM's folder and the logs in it. A
    // failed power-off does not stop the sequence, as its result is not looked at.
    keep_vm_folder_logs();
    deregister_vm(true);
    kavri_sleep(5.0);
    return 0;
}

bool VBOX_BASE::is_virtualbox_version_newer(int major, int minor, int release) {
    int v_major = 0, v_minor = 0, v_release = 0;
    // All three numbers are needed: "Unknown" yields none and "7.0" only two, and both count as
    // not newer.
    if (sscanf(virtualbox_version_raw.c_str(), "%d.%d.%d", &v_major, &v_minor, &v_release) != 3) {
        return false;
    }
    // The first part that differs decides: for 5.10.0 against 5.9.99 the minor 10 beats 9 and the
    // release is not compared.
    if (v_major != major) return v_major > major;
    if (v_minor != minor) return v_minor > minor;
    return v_release > release;
}

bool VBOX_BASE::get_scratch_directory(std::string& dir) const {
    const APP_INIT_DATA& aid = client_init_data();
    // Without a project directory there is no scratch directory: "/scratch"
    // alone would name a directory at the root of the host.
    dir.clear();
    if (aid.project_dir[0]) dir = std::string(aid.project_dir) + "/scratch";
    return !dir.empty();
}

bool VBOX_BASE::get_slot_directory(std::string& dir) {
    // The whole path, however long: a cut one would name another directory.
    std::vector<char> buf(256);
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            dir = buf.data();
            break;
        }
        // Only ERANGE, a buffer too small, is worth another round. The size doubles from 256 up to
        // 65536 bytes; a path that does not fit even there gives an empty `dir` and false.
        if (errno != ERANGE || buf.size() >= 65536) {
            dir.clear();
            break;
        }
        buf.resize(buf.size() * 2);
    }
    return !dir.empty();
}

int VBOX_BASE::read_floppy(std::string& data) {
    // With the channel off, `data` keeps what the caller had in it.
    if (!enable_floppyio || !floppy_io) return 1;
    std::string received;
    floppy_io->receive(&received);
    data = received;
    return 0;
}

int VBOX_BASE::write_floppy(std::string& data) {
    if (!enable_floppyio || !floppy_io) return 1;
    floppy_io->send(data);
    return 0;
}

int VBOX_BASE::launch_vboxsvc() {
    return ERR_EXEC;
}

int VBOX_BASE::launch_vboxvm() {
    hc::VbmCommand command;
    if (headless) {
        command.words("VboxHeadless.exe --startvm ").bare(vm_name).words(" --vrde config");
    } else {
        command.words("VirtualBox.exe --startvm ").bare(vm_name).words(" --no-startvm-errormsgbox");
    }
    pid_t pid = 0;
    int rc = 0;
    int err = hc::spawn_subprocess(command.argv(), hc::SubprocessOptions(), &pid);
    // The spawn error is logged as errno text, while the caller and the trace get ERR_FORK; vm_pid
    // then keeps its old value.
    if (err) {
        vboxlog_msg("Status Report: Launching virtualbox/vboxheadless failed!.");
        vboxlog_msg("        Error: %s (%d)", strerror(err), err);
        rc = ERR_FORK;
    } else {
        vm_pid = pid;
    }
    vbm_trace(command, "", rc);
    return rc;
}
