#include "hypervisor/blank_disk.h"
#include "hypervisor/vbm_call.h"

#include "hypervisor/vbm_command.h"
#include "support/str_util.h"

namespace vboxmanage {

namespace {

const unsigned int kCreateTimeout = 120;
const char kCreatedMark[] = "Medium created. UUID: ";
const size_t kUuidLength = 36;

}  // namespace

int create_blank_disk(VBOX_BASE& vm, const std::string& path, int size_mb, std::string& uuid) {
    hc::VbmCommand command("createmedium disk --filename ");
    command.quoted(path).words("--size " + std::to_string(size_mb) + " --format VDI");
    std::string output;
    // An existing file is never overwritten, so a failure is not retried:
    // the retry would find the file the first attempt made.
    int rc = vm.vbm_popen(command, output, "create blank disk",
                          hc::kVbmLoggedOnce.with_timeout(kCreateTimeout));
    uuid.clear();
    size_t at = output.find(kCreatedMark);
    if (rc == 0 && at != std::string::npos) {
        uuid = output.substr(at + sizeof kCreatedMark - 1, kUuidLength);
        strip_whitespace(uuid);
    }
    return rc;
}

}  // namespace vboxmanage
