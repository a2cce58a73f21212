// The host's side of the floppy mailbox over any image the guest leaves:
// the input is the image (cut or padded with zeros to its size).
#include <string>

#include "floppy/floppyio.h"
#include "fuzz_support.h"

using hc_fuzz::check;

namespace {

const char kImage[] = "floppy.img";
const size_t kImageSize = 28672;
const size_t kAreaSize = 14335;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::string image = hc_fuzz::as_text(data, size);
    image.resize(kImageSize, '\0');
    hc_fuzz::write_file(kImage, image);

    FloppyIONS::FloppyIO floppy(kImage, FloppyIONS::F_NORESET | FloppyIONS::F_NOCREATE);
    check(floppy.ready(), "image not opened");
    std::string message;
    int n = floppy.receive(&message);
    check(n >= 0, "receive failed");
    check(message.size() == static_cast<size_t>(n), "length and message disagree");
    check(message.size() <= kAreaSize, "message longer than its area");
    check(message == image.substr(kAreaSize, message.size()), "message is not the guest's text");
    check(message.find('\0') == std::string::npos, "message holds a NUL");

    // The host's answer always fits, whatever the guest left.
    check(floppy.send(image) >= 0, "send failed");
    return 0;
}
