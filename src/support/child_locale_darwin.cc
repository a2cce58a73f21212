// The host UTF-8 locale on macOS.
#include "support/child_locale.h"

namespace hc {

// macOS's locale of the UTF-8 character type with the C conventions, the
// one its Terminal sets as LC_CTYPE.
const char* host_utf8_locale() {
    return "UTF-8";
}

}  // namespace hc
