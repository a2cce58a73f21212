/*
 * Passes text messages between a host and a guest through an image file that holds one area and
 * one flag byte for each direction. The sender fills its output area and then sets that area's
 * flag to 1; the receiver reads the area and sets the flag back to 0. With F_SYNCED the sender
 * also waits for the 0 and the receiver for the 1. An error is remembered, and sending, receiving
 * and resetting are refused until clear() is called.
 */
#include "floppy/floppyio.h"

#include <math.h>

#include <vector>

#include "floppy/image_file.h"
#include "support/clock.h"
#include "support/time_util.h"

namespace FloppyIONS {

// One object shared by all streams: setError() fills it in and throws a copy.
FloppyIOException __FloppyIOExceptionSingleton;

std::string FloppyIO::ansBuffer;

FloppyIOException::~FloppyIOException() noexcept = default;

void FloppyIOException::init(int code, const std::string& text) {
    error_code = code;
    message = text;
    full_message = message + ". Error code = " + std::to_string(code);
}

FloppyIOException& FloppyIOException::set(int code, const std::string& text) {
    init(code, text);
    return *this;
}

const char* FloppyIOException::what() const noexcept {
    return full_message.c_str();
}

namespace {

// Two areas of 14335 bytes take up 28670, which leaves the last two bytes, 28670 and 28671, for
// the flags.
constexpr int32_t kImageSize = 28672;
constexpr int32_t kAreaSize = 14335;

const char kNotReady[] = "Stream is not ready!";

}  // namespace

FloppyIO::FloppyIO(const char* filename, int flags)
    : input_offset(0),
      input_size(0),
      output_offset(0),
      output_size(0),
      input_control_offset(0),
      output_control_offset(0),
      synced(false),
      sync_timeout(0),
      error_code(0),
      use_exceptions((flags & F_THROW) != 0),
      stream(new ImageFile),
      image_size(0) {
    bool no_reset = (flags & F_NORESET) != 0;
    if (!(flags & F_NOCREATE)) {
        if (!stream->open(filename, true)) {
            setError(-3, "Error while creating floppy I/O file!");
            return;
        }
    } else if (!stream->open(filename, false)) {
        stream->clear();
        if (!stream->open(filename, true)) {
            setError(-3,
                     "Error while creating floppy I/O file, because it wasn't found even though "
                     "F_NOCREATE was specified!");
            return;
        }
        // A file created just now is zeroed whatever F_NORESET says.
        no_reset = false;
    }

    image_size = kImageSize;
    input_size = output_size = kAreaSize;
    // The two ends mirror each other: the guest writes at 14335 with its flag at 28671, exactly
    // where the host reads, and the host writes at 0 with its flag at 28670.
    if (flags & F_GUEST) {
        output_offset = kAreaSize;
        input_offset = 0;
        input_control_offset = kImageSize - 2;
        output_control_offset = kImageSize - 1;
    } else {
        output_offset = 0;
        input_offset = kAreaSize;
        input_control_offset = kImageSize - 1;
        output_control_offset = kImageSize - 2;
    }
    synced = (flags & F_SYNCED) != 0;
    sync_timeout = 5;
    // The reset wipes both areas and both flags, so an end that joins an exchange already under
    // way needs F_NORESET to keep a waiting message.
    if (!no_reset) reset();
}

FloppyIO::~FloppyIO() = default;

bool FloppyIO::ready() {
    return error_code == 0 && stream->good();
}

void FloppyIO::reset() {
    if (!ready()) {
        setError(-4, kNotReady);
        return;
    }
    std::vector<char> zeros(static_cast<size_t>(image_size), 0);
    stream->write_at(0, zeros.data(), zeros.size());
}

int FloppyIO::send(std::string data) {
    if (!ready()) return setError(-4, kNotReady);

    std::vector<char> area(static_cast<size_t>(output_size), 0);
    // At least one zero must stay at the end of the area, so a message of 14335 bytes or more is
    // cut to 14334, and that shorter count is what the caller gets back.
    size_t count = data.size() < area.size() ? data.size() : area.size() - 1;
    data.copy(area.data(), count);

    const char kSendFailed[] = "I/O Stream reported no-good state while sending!";
    if (!stream->good()) return setError(-1, kSendFailed);
    if (!stream->write_at(output_offset, area.data(), area.size()))
        return setError(-1, kSendFailed);
    // The flag goes in after the data: a receiver that sees 1 must find the whole message in
    // place.
    const char one = 1;
    if (!stream->write_at(output_control_offset, &one, 1) || !stream->flush())
        return setError(-1, kSendFailed);

    int result = static_cast<int>(count);
    // A failed wait returns its error code although the message is already in the image, where the
    // other end may still read it.
    if (synced) {
        int r = waitForSync(output_control_offset, 0, sync_timeout);
        if (r < 0) result = r;
    }
    return result;
}

int FloppyIO::receive(std::string* data) {
    if (!ready()) return setError(-4, kNotReady);

    const char kReceiveFailed[] = "I/O Stream reported no-good state while receiving!";
    if (synced) {
        int r = waitForSync(input_control_offset, 1, sync_timeout);
        if (r < 0) return r;
        if (!stream->good()) return setError(-1, kReceiveFailed);
    }

    std::vector<char> area(static_cast<size_t>(input_size), 0);
    stream->read_at(input_offset, area.data(), area.size());
    // A cut-short image is a failure, not an empty message.
    if (!stream->good()) return setError(-1, kReceiveFailed);
    // Clearing the flag is the acknowledgement that a synced sender waits for, so it must follow
    // the read; the sender may overwrite the area afterwards.
    const char zero = 0;
    if (!stream->write_at(input_control_offset, &zero, 1) || !stream->flush())
        return setError(-1, kReceiveFailed);

    // A message ends at its first zero byte, so one that contains a zero arrives shortened.
    size_t len = 0;
    while (len < area.size() && area[len] != 0) ++len;
    // With a null data the message is still consumed and only its length is reported.
    if (data) data->assign(area.data(), len);
    return static_cast<int>(len);
}

// Without F_THROW a failure returns an empty string, just as an empty message does; error_code
// tells them apart. The buffer is shared by all streams.
std::string FloppyIO::receive() {
    ansBuffer.clear();
    receive(&ansBuffer);
    return ansBuffer;
}

int FloppyIO::waitForSync(int offset, char value, int timeout) {
    // The deadline counts whole seconds, so a wait lasts timeout to
    // timeout + 1 seconds.
    double deadline = floor(hc::clock().now()) + timeout;
    for (;;) {
        // A timeout of 0 waits without limit. With 5, a wait begun at 100.75 has the deadline 105
        // and gives up once the clock reaches 106.
        if (timeout != 0 && floor(hc::clock().now()) > deadline)
            return setError(-2, "Timed-out while waiting for sync!");
        if (!stream->good())
            return setError(-1, "I/O Stream reported no-good state while waiting for sync!");
        char byte = 0;
        if (stream->read_at(offset, &byte, 1) == 1 && byte == value) return 0;
        kavri_sleep(0.25);
    }
}

// Keeps the newest message in front and the earlier ones in brackets, as in "second (first)". The
// exception carries the newest message only.
int FloppyIO::setError(int code, std::string message) {
    error_code = code;
    if (error_text.empty())
        error_text = message;
    else
        error_text = message + " (" + error_text + ")";
    if (!use_exceptions) return code;
    throw FloppyIOException(__FloppyIOExceptionSingleton.set(code, message));
}

// Needed after any error, a timeout included, because ready() refuses while error_code is not 0.
// The image's contents stay as they are.
void FloppyIO::clear() {
    error_code = 0;
    error_text.clear();
    stream->clear();
}

}  // namespace FloppyIONS
