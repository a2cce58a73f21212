// The locale of the programs the task runs (VBoxManage): they must read
// their arguments, paths under folders named in the volunteer's own
// language among them, as UTF-8, and print their messages untranslated,
// whatever locale (or none) the task itself was started with.
//
//   hc::SubprocessOptions opt;
//   hc::use_utf8_untranslated_locale(opt);
//   hc::run_subprocess({"VBoxManage", "-q", "list", "vms"}, opt);
#ifndef HC_SUPPORT_CHILD_LOCALE_H
#define HC_SUPPORT_CHILD_LOCALE_H

#include <string>

#include "support/subprocess.h"

namespace hc {

// The locale the environment names for the character type: LC_ALL, else
// LC_CTYPE, else LANG (the first one set and not empty), else "C".
std::string environment_ctype();

// Whether the locale `name` exists on this host with the UTF-8 character
// set. The caller's own locale is left alone.
bool is_utf8_locale(const std::string& name);

// The host's UTF-8 locale with untranslated conventions: "C.UTF-8" on
// Linux, "UTF-8" on macOS.
const char* host_utf8_locale();

// Gives the child none of the caller's LC_* variables, LC_CTYPE set to
// environment_ctype() when that is a UTF-8 locale here (else to
// host_utf8_locale()), LC_MESSAGES=C and LANG=C.
void use_utf8_untranslated_locale(SubprocessOptions& options);

}  // namespace hc

#endif
