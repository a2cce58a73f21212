// The loaded images as dyld lists them.
#include <mach-o/dyld.h>
#include <stdint.h>

#include "support/diagnostics_crash.h"

// The header's address is where the image begins in memory, which lets a stack address be matched
// to its image.
void diagnostics_write_loaded_images(int fd) {
    uint32_t n = _dyld_image_count();
    for (uint32_t i = 0; i < n; i++) {
        const struct mach_header* header = _dyld_get_image_header(i);
        diagnostics_write_hex(fd,
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(header)));
        diagnostics_write_text(fd, " ");
        // Null when the index is out of range, as can happen if an image is unloaded during the
        // loop.
        const char* name = _dyld_get_image_name(i);
        diagnostics_write_text(fd, name ? name : "(unknown)");
        diagnostics_write_text(fd, "\n");
    }
}
