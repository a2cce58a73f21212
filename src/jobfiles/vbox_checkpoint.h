// The checkpoint record: what a VM snapshot cannot hold, kept in the slot's
// "vbox_checkpoint.xml" so that a restarted task resumes its accounting and
// keeps its ports. Writing it also creates, once per slot, the files that
// tell other programs on the host which ports the VM uses:
// "vbox_webapi.xml" and "vbox_remote_desktop.xml".
#ifndef HC_JOBFILES_VBOX_CHECKPOINT_H
#define HC_JOBFILES_VBOX_CHECKPOINT_H

class XML_PARSER;

class VBOX_CHECKPOINT {
  public:
    double elapsed_time;  // seconds
    double cpu_time;      // seconds
    int webapi_port;
    int remote_desktop_port;

    VBOX_CHECKPOINT() { clear(); }
    void clear();

    // 0, -108 when the file cannot be opened, -112 when it is not a
    // well-formed record. Members absent from the file keep their values.
    int parse();
    // The same on a document already opened on `xp`.
    int parse(XML_PARSER& xp);
    // Replaces the record and creates the port files that do not exist yet.
    // Always 0: a file that cannot be written is named in the task log.
    int write();
    // Stores the two times, then write().
    int update(double elapsed_time, double cpu_time);
};

#endif
