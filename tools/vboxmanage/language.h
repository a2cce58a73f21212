// VirtualBox in another language. From 7.0, VBoxManage prints its own texts
// (labels, state names) in Russian, and the service's messages in Russian
// or Turkish, when its service speaks that language: the one stored with
// "setproperty language", else the locale the service runs under (here the
// variable HC_STANDIN_SVC_LANG stands for it). What VirtualBox never
// translates (machine-readable output, UUIDs, codes, paths, progress) stays
// as it is. The translations are one table, applied where the texts are
// printed.
#ifndef HC_TOOLS_VBOXMANAGE_LANGUAGE_H
#define HC_TOOLS_VBOXMANAGE_LANGUAGE_H

#include <string>

#include "home.h"
#include "version.h"

namespace standin {

// The service's language for this call: "ru", "tr" or "" (English), from
// the stored setting or the service's locale, for VirtualBox 7.0 and later.
void choose_language(const Home& home, const Version& version);
// What "setproperty language" stored ("" for none).
std::string stored_language(const Home& home);

// A listing of VBoxManage's own, line by line: labels and the values
// VirtualBox translates, in Russian when the service speaks Russian.
std::string localized(const std::string& listing);
// The extension-pack listing, translated only from 7.1.4.
std::string localized_extpacks(const std::string& listing);
// One of the service's messages (one line) in its language.
std::string localized_message(const std::string& message);

}  // namespace standin

#endif
