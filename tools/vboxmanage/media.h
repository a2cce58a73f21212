// The media registry: opening images as VirtualBox does (an image keeps the
// UUID it carries unless a new one is asked for), describing, closing and
// deleting them.
#ifndef HC_TOOLS_VBOXMANAGE_MEDIA_H
#define HC_TOOLS_VBOXMANAGE_MEDIA_H

#include <string>

#include "model.h"
#include "registry.h"

namespace standin {

// "hdd", "dvd" or "floppy" for storageattach's "hdd", "dvddrive", "fdd".
std::string device_of_attachment_type(const std::string& type);

// The registered medium named by UUID or path, of the given device kind.
// Throws when it is registered as another kind.
Medium* find_medium(Registry& reg, const std::string& uuid_or_path, const std::string& device);

// What VirtualBox knows of an image it opens: its UUID (or `set_uuid`: empty
// for a random one), format and type. Throws VBOX_E_FILE_ERROR for a missing
// file and NS_ERROR_INVALID_ARG when another registered medium has its UUID.
Medium probe_medium(Registry& reg, const std::string& path, const std::string& device,
                    const std::string* set_uuid);

// Registers the image if needed and returns the registered medium.
Medium& open_medium(Registry& reg, const std::string& uuid_or_path, const std::string& device,
                    const std::string* set_uuid);

// The showmediuminfo text.
std::string medium_info(Registry& reg, const Medium& m, bool registered);

// The first medium of the chain, the one whose file holds the image.
const Medium* base_medium(Registry& reg, const Medium* m);

// Removes the image file and the registration (children are not touched).
void delete_medium(Registry& reg, const std::string& uuid);

// After a machine is unregistered: the media of its registry that no other
// machine uses are forgotten.
void forget_machine_media(Registry& reg, const std::string& machine_uuid);

}  // namespace standin

#endif
