// The loaded images as the dynamic loader lists them.
#include <link.h>

#include "support/diagnostics_crash.h"

namespace {

int write_image(struct dl_phdr_info* info, size_t, void* data) {
    int fd = *static_cast<int*>(data);
    diagnostics_write_hex(fd, static_cast<unsigned long long>(info->dlpi_addr));
    diagnostics_write_text(fd, " ");
    // The main program has an empty name.
    diagnostics_write_text(
        fd, info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "(main program)");
    diagnostics_write_text(fd, "\n");
    return 0;
}

}  // namespace

void diagnostics_write_loaded_images(int fd) {
    dl_iterate_phdr(write_image, &fd);
}
