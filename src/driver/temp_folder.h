// A private folder for the host checks (--doctor, --self-test): the program
// works in it, so that what VBoxManage calls leave behind (vbox_trace.txt,
// vbox_replay.txt, a throwaway VM's folder) never lands in the folder the
// user ran it from.
#ifndef HC_DRIVER_TEMP_FOLDER_H
#define HC_DRIVER_TEMP_FOLDER_H

#include <string>

class TempWorkFolder {
  public:
    // Makes "TMPDIR/PREFIX-XXXXXX" (mode 0700; /tmp when TMPDIR is unset)
    // and makes it the working directory. ok() tells whether both worked.
    explicit TempWorkFolder(const char* prefix);
    // Back to the folder it was started from; the folder is removed unless
    // keep() was called.
    ~TempWorkFolder();
    TempWorkFolder(const TempWorkFolder&) = delete;
    TempWorkFolder& operator=(const TempWorkFolder&) = delete;

    bool ok() const { return entered_; }
    const std::string& path() const { return path_; }
    void keep() { keep_ = true; }
    // Back to the starting folder now (the destructor then only removes).
    void leave();

  private:
    std::string path_;
    int home_fd_ = -1;
    bool entered_ = false;
    bool keep_ = false;
};

#endif
