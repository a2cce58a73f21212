// The simulated guest: when the image a machine boots from is a script
// ("#!" first line), the VM process runs it as the guest program, in the
// machine folder, with the host paths of the machine's shared folders,
// floppy image and state file in its environment.
#ifndef HC_TOOLS_VBOXMANAGE_GUEST_H
#define HC_TOOLS_VBOXMANAGE_GUEST_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "model.h"
#include "registry.h"

namespace standin {

struct GuestPlan {
    std::string image;              // the booted image; empty when nothing boots
    std::vector<std::string> argv;  // empty when the image is not a script
    std::string workdir;
    std::vector<std::pair<std::string, std::string>> env;
};

// The interpreter command of a "#!" line followed by the script; false when
// `head` does not start with "#!".
bool parse_shebang(const std::string& head, const std::string& script,
                   std::vector<std::string>& argv);

// Follows the boot order to the first attached script image.
GuestPlan plan_guest(Registry& reg, const Machine& m, const std::string& resume_from);

// Runs the guest in a process group of its own with its standard output and
// error on a pipe (*out_fd, close-on-exec); returns its pid or -1.
pid_t start_guest(const GuestPlan& plan, int* out_fd);

}  // namespace standin

#endif
