// Iterates over a directory's visible entries (names not beginning with ".").
#ifndef HC_SUPPORT_DIR_SCANNER_H
#define HC_SUPPORT_DIR_SCANNER_H

#include <dirent.h>

#include <string>

class DirScanner {
  public:
    explicit DirScanner(const std::string& path);
    ~DirScanner();
    DirScanner(const DirScanner&) = delete;
    DirScanner& operator=(const DirScanner&) = delete;

    // Stores the next entry whose name does not begin with "."; false at the
    // end or when the directory could not be opened.
    bool scan(std::string& name);

  private:
    DIR* dir;
};

#endif
