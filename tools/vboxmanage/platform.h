// The few calls that differ between Linux and macOS
// (platform_linux.cc / platform_darwin.cc).
#ifndef HC_TOOLS_VBOXMANAGE_PLATFORM_H
#define HC_TOOLS_VBOXMANAGE_PLATFORM_H

#include <string>

namespace standin {

// True when the process exists and has not ended; a zombie that nobody reaps
// (a reparented VM process under a non-reaping init) counts as ended.
bool process_alive(long pid);
// Absolute path of the running executable.
std::string self_exe_path();
long long host_memory_mb();
long long host_memory_available_mb();
// "Linux" or "Darwin".
const char* host_os_name();
// "linux.amd64" style tag of VirtualBox's log headers.
std::string host_build_tag();
// Its architecture part, "amd64" or "arm64": the host played
// (HC_TEST_HOST_ARCH=x86_64|arm64), else "amd64".
const char* host_arch_tag();
// Bytes an unprivileged process may still write on the file system that
// holds `path`; -1 when unknown.
double free_disk_bytes(const std::string& path);
// Closes every descriptor from `first` on.
void close_descriptors_from(int first);

}  // namespace standin

#endif
