// Building the locale environment of child programs.
#include "support/child_locale.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <strings.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

namespace hc {

std::string environment_ctype() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value) return value;
    }
    return "C";
}

bool is_utf8_locale(const std::string& name) {
    // Loading it as the child would shows whether it exists here at all: a
    // locale the host lacks leaves a program that sets it in "C", ASCII.
    if (name.empty()) return false;  // "" would mean: as the environment says
    locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    const char* codeset = nl_langinfo_l(CODESET, loc);
    bool utf8 = codeset && (!strcasecmp(codeset, "UTF-8") || !strcasecmp(codeset, "UTF8"));
    freelocale(loc);
    return utf8;
}

void use_utf8_untranslated_locale(SubprocessOptions& options) {
    std::string ctype = environment_ctype();
    if (!is_utf8_locale(ctype)) ctype = host_utf8_locale();
    // LC_ALL would override the rest, and any other LC_* naming a locale the
    // host lacks would make a setlocale(LC_ALL, "") fail as a whole, which
    // leaves the character type at "C" too. LANG only fills the categories
    // not named here (numbers, dates, collation), so it cannot change the
    // character type; "C" exists everywhere and keeps those untranslated.
    options.unset.push_back("LC_*");
    options.env.push_back("LANG=C");
    options.env.push_back("LC_CTYPE=" + ctype);
    options.env.push_back("LC_MESSAGES=C");
}

}  // namespace hc
