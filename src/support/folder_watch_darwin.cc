// The folder watch without notices: every look says "may have changed",
// which is what the loop did before it had a watch.
#include "support/folder_watch.h"

namespace hc {

void FolderWatch::open_notices() {}

int FolderWatch::add(const std::string&) { return -1; }

void FolderWatch::drain() {}

}  // namespace hc
