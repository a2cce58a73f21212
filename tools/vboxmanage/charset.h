// VirtualBox converts its arguments from the character set of its locale
// to UTF-8 when it starts; an argument that set cannot hold stops it before
// it does anything.
#ifndef HC_TOOLS_VBOXMANAGE_CHARSET_H
#define HC_TOOLS_VBOXMANAGE_CHARSET_H

#include <string>
#include <vector>

namespace standin {

// Whether the environment's locale, as setlocale(LC_CTYPE, "") loads it,
// has the UTF-8 character set. A locale the host lacks leaves "C": ASCII.
// The process's own locale stays "C".
bool locale_is_utf8();

// Whether every argument can be read in the locale's character set: any
// text as UTF-8; under any other set, as the C locale's, ASCII only.
bool arguments_convertible(const std::vector<std::string>& args, bool utf8);

// What VBoxManage prints then, on standard error, before exiting with
// kConversionFailedStatus.
extern const char kConversionFailed[];
const int kConversionFailedStatus = 3;

}  // namespace standin

#endif
