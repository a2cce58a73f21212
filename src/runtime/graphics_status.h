// The graphics status file, through which a separate graphics program
// follows the task's progress, and the graphics shared-memory block.
#ifndef HC_RUNTIME_GRAPHICS_STATUS_H
#define HC_RUNTIME_GRAPHICS_STATUS_H

#include "runtime/kavri_status.h"

#define GRAPHICS_STATUS_FILE "graphics_status.xml"

// Writes the file with the time now, the three values and kavri_status's
// flags: 0 (nothing is written when the file cannot be created).
int kavri_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done);

// Reads it back: 0; -108 when it cannot be opened; -112 when it is not a
// graphics status or ends early. Everything is zeroed first.
int kavri_parse_graphics_status(double& updated_time, double& cpu_time, double& elapsed_time,
                                double& fraction_done, KAVRI_STATUS& status);

// A memory-mapped file "kavri_<prog_name>_<slot>" in the current directory:
// created with `size` bytes and mode 0660, or attached when it exists. Null
// on failure.
void* kavri_graphics_make_shmem(const char* prog_name, int size);
void* kavri_graphics_get_shmem(const char* prog_name);

#endif
