// The machine's saved execution state file as the stand-in writes it, and
// whether the VirtualBox it plays can load one: the file names the version
// and host that wrote it and ends with a footer, which a save cut short
// lacks.
#ifndef HC_TOOLS_VBOXMANAGE_SAVED_STATE_H
#define HC_TOOLS_VBOXMANAGE_SAVED_STATE_H

#include <stdint.h>

#include <string>

#include "model.h"

namespace standin {

// Writes a saved execution state file in the machine's Snapshots folder;
// returns its path, or "" when it cannot be written. `writer` is the
// VirtualBox that wrote the state ("7.1.10r169112 linux.amd64"); `cut`
// leaves the footer out, as a save the host did not live through.
std::string create_saved_state(const Machine& m, const std::string& writer, bool cut = false);

// "VERSION HOST" of the VirtualBox played, as a state file names its writer.
std::string state_writer(const std::string& version, const std::string& host_tag);

// Why VirtualBox cannot load a saved state: the status code, its
// message and the VBox status (VERR_...) of VBox.log's power-up line.
struct StateLoadError {
    uint32_t code = 0;
    std::string message;
    std::string vrc;
};

// False when the state file at `path` loads in the VirtualBox that
// `reader` names. A cut file fails its integrity check; as VirtualBox
// has it, 7.1.12 on x86 hosts loads no state of another version (its CPU
// unit), 7.2 on ARM hosts none of 7.1 (its interrupt controller), and a
// state restored from a snapshot of another version comes up short.
bool state_load_error(const std::string& path, bool from_snapshot, const std::string& reader,
                      StateLoadError& error);

}  // namespace standin

#endif
