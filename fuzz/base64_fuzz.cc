// r_base64_decode over any text; whatever decodes must encode to a text
// that decodes to the same bytes, and any bytes must survive a round trip.
#include <string>

#include "fuzz_support.h"
#include "support/base64.h"

using hc_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::string text = hc_fuzz::as_text(data, size);

    try {
        std::string decoded = r_base64_decode(text);
        check(decoded.size() <= text.size(), "decoded more bytes than characters");
        std::string again = r_base64_encode(decoded);
        check(r_base64_decode(again) == decoded, "re-encoded text decodes differently");
    } catch (const InvalidBase64Exception&) {
        // Not Base64: the defined ending.
    }

    std::string encoded = r_base64_encode(text.data(), text.size());
    check(encoded.size() == (text.size() + 2) / 3 * 4, "encoded length is not 4 * ceil(n / 3)");
    try {
        check(r_base64_decode(encoded.c_str(), encoded.size()) == text, "round trip lost bytes");
    } catch (const InvalidBase64Exception&) {
        check(false, "own encoding rejected");
    }
    return 0;
}
