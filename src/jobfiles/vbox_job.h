// The job description: the settings read from the slot's "vbox_job.xml" that
// tell the task how to build and run the job's VM. The VM controller derives
// from VBOX_JOB, so every setting is one of the controller's own members.
#ifndef HC_JOBFILES_VBOX_JOB_H
#define HC_JOBFILES_VBOX_JOB_H

#include <string>
#include <vector>

class XML_PARSER;

// One host-to-guest port forwarding rule; `nports` > 0 in the file stands for
// that many consecutive ports and is expanded by the job reader.
struct VBOX_PORT_FORWARD {
    int host_port;
    int guest_port;
    bool is_remote;
    int nports;

    VBOX_PORT_FORWARD() { clear(); }
    void clear();
    // Reads the body of a port_forward element whose start tag was just read:
    // 0, or -112 when the element is cut short or lacks a host or guest port
    // (the fields read are kept either way).
    int parse(XML_PARSER& xp);
};

// A file under "shared" that the guest may produce during the job and that
// is uploaded as soon as it appears.
struct VBOX_INTERMEDIATE_UPLOAD {
    std::string filename;  // relative to "shared"
    bool requested;        // the upload has been asked of the client
    bool done;             // nothing more is to be done for this file

    VBOX_INTERMEDIATE_UPLOAD() { clear(); }
    void clear();
};

class VBOX_JOB {
  public:
    std::string os_name;
    std::string vm_disk_controller_type;      // "sata"
    std::string vm_disk_controller_model;     // "IntelAHCI"
    std::string vm_graphics_controller_type;  // "VBoxVGA"; not read from the file
    double vram_size_mb;                      // 16, kept within 16..128
    double memory_size_mb;
    bool enable_cern_dataformat;
    bool enable_isocontextualization;
    bool enable_cache_disk;
    bool boot_iso;
    bool enable_network;
    bool network_bridged_mode;
    bool enable_shared_directory;
    bool enable_scratch_directory;
    bool enable_floppyio;
    bool enable_remotedesktop;
    bool enable_muro;
    bool enable_graphics_support;
    bool enable_screenshots_on_error;
    bool enable_vm_savestate_usage;
    bool disable_automatic_checkpoints;
    double job_duration;  // seconds
    // File names from here on are relative to the slot's "shared" directory.
    std::string fraction_done_filename;
    std::string heartbeat_filename;
    double minimum_heartbeat_interval;  // seconds, 600
    int pf_guest_port;
    int pf_host_port;
    std::vector<VBOX_PORT_FORWARD> port_forwards;
    double minimum_checkpoint_interval;       // seconds, 600
    std::vector<std::string> copy_to_shared;  // relative to the slot directory
    bool copy_cmdline_to_shared;
    std::vector<std::string> trickle_trigger_files;
    std::vector<VBOX_INTERMEDIATE_UPLOAD> intermediate_uploads;
    std::string completion_trigger_file;
    std::string temporary_exit_trigger_file;
    std::string multiattach_vdi_file;  // relative to the project directory

    VBOX_JOB() { clear(); }
    void clear();

    // Reads the logical file "vbox_job.xml" of the working directory:
    // 0, -108 when it cannot be opened, -112 when it is not a well-formed job
    // description. Settings read before a failure are kept.
    int parse();
    // The same on a document already opened on `xp`.
    int parse(XML_PARSER& xp);
};

#endif
