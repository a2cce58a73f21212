// UUIDs of machines, media and snapshots.
#ifndef HC_TOOLS_VBOXMANAGE_UUID_H
#define HC_TOOLS_VBOXMANAGE_UUID_H

#include <string>

namespace standin {

// A random (version 4) UUID in lower case.
std::string new_uuid();
// The UUID a disk image "carries": derived from its size and first 64 KiB,
// so that a copied image has the same UUID as its original, as a copied VDI
// file does.
std::string image_uuid(const std::string& path);
// Lower case without braces when `s` is a UUID, otherwise empty.
std::string normalize_uuid(const std::string& s);

}  // namespace standin

#endif
