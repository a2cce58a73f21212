// Architectures of jobs and hosts, and the settings profile of each.
#include "hypervisor/vm_platform.h"

#include <ctype.h>

namespace hc {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "os.cpu" with a lower-case word on each side and a CPU VirtualBox builds for.
bool is_platform_word(const std::string& word) {
    size_t dot = word.find('.');
    if (dot == std::string::npos || dot == 0 || word.find('.', dot + 1) != std::string::npos) {
        return false;
    }
    for (size_t i = 0; i < dot; ++i) {
        if (!islower(static_cast<unsigned char>(word[i]))) return false;
    }
    std::string cpu = word.substr(dot + 1);
    return cpu == "amd64" || cpu == "x86" || cpu == "arm64";
}

const PlatformProfile kX86Profile = {VmArch::kX86, "", true, nullptr, nullptr, nullptr,
                                     true,         false};
// VirtualBox's ARM VMs have VirtIO SCSI only, no floppy, and refuse the
// legacy graphics adapters.
const PlatformProfile kArmProfile = {VmArch::kArm, "--platform-architecture arm ", false,
                                     "vmsvga",     "virtio",
                                     "VirtIO",     false,
                                     true};

}  // namespace

const char* arch_name(VmArch arch) { return arch == VmArch::kArm ? "ARM" : "x86"; }

VmArch job_arch(const std::string& os_name) {
    return ends_with(os_name, "_arm64") ? VmArch::kArm : VmArch::kX86;
}

std::string platform_in_log_line(const std::string& line) {
    // The platform comes before the build date in parentheses.
    std::string head = line.substr(0, line.find('('));
    size_t pos = 0;
    while (pos < head.size()) {
        size_t start = head.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        size_t end = head.find_first_of(" \t\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string word = head.substr(start, end - start);
        if (is_platform_word(word)) return word;
        pos = end;
    }
    return "";
}

VmArch platform_arch(const std::string& platform) {
    return ends_with(platform, ".arm64") ? VmArch::kArm : VmArch::kX86;
}

const PlatformProfile& platform_profile(VmArch arch) {
    return arch == VmArch::kArm ? kArmProfile : kX86Profile;
}

}  // namespace hc
