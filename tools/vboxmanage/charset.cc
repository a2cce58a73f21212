// The start-up conversion of VBoxManage's arguments.
#include "charset.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace standin {

const char kConversionFailed[] = "VBoxManage: fatal error: RTR3Init: VERR_NO_TRANSLATION\n";

bool locale_is_utf8() {
    bool utf8 = false;
    if (setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr &&
               (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    }
    // Reset only after the comparison, since another setlocale() call may invalidate the string
    // from nl_langinfo().
    setlocale(LC_CTYPE, "C");
    return utf8;
}

bool arguments_convertible(const std::vector<std::string>& args, bool utf8) {
    if (utf8) return true;
    // In UTF-8 "é" is the bytes 0xC3 0xA9, so it fails here. The cast matters where char is signed
    // and such bytes are negative.
    for (const std::string& a : args)
        for (char c : a)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace standin
