// The VirtualBox version the stand-in reports ("version" fault or default).
#ifndef HC_TOOLS_VBOXMANAGE_VERSION_H
#define HC_TOOLS_VBOXMANAGE_VERSION_H

#include <string>

#include "faults.h"

namespace standin {

struct Version {
    std::string full;      // as --version prints it: "7.0.14r161095"
    std::string number;    // "7.0.14"
    std::string revision;  // "161095"
    // "7.0.14 r161095", the form of log headers.
    std::string display() const { return revision.empty() ? number : number + " r" + revision; }
    // The number is major.minor or later; false when it does not read as
    // numbers.
    bool at_least(int major, int minor) const;
};

Version version_of(const Faults& faults);
// The parts of a version as --version prints it.
Version parse_version(const std::string& full);

}  // namespace standin

#endif
