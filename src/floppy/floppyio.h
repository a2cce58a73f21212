// The floppy mailbox: a 28672-byte floppy-disk image attached to the VM and
// shared by host and guest. Each side owns one data area and a control byte;
// the writer stores its text and raises its control byte to 1, the reader
// takes the text and puts the byte back to 0.
//
//   offset 0      14335 bytes  host-to-guest area
//   offset 14335  14335 bytes  guest-to-host area
//   offset 28670  1 byte       host-to-guest control byte
//   offset 28671  1 byte       guest-to-host control byte
//
// The host uses the default layout; F_GUEST swaps the areas for the guest.
// Errors are negative codes local to this channel (-1 stream failure, -2
// time-out waiting for the peer, -3 image cannot be opened or created, -4
// object not ready); with F_THROW they are raised as FloppyIOException.
#ifndef HC_FLOPPY_FLOPPYIO_H
#define HC_FLOPPY_FLOPPYIO_H

#include <stdint.h>

#include <exception>
#include <memory>
#include <string>

namespace FloppyIONS {

class ImageFile;

// Construction flags, combined with |.
constexpr int F_NORESET = 1;   // do not zero the image after opening
constexpr int F_NOCREATE = 2;  // open an existing image without truncating it
constexpr int F_SYNCED = 4;    // send waits for the reader, receive for a message
constexpr int F_THROW = 8;     // raise FloppyIOException instead of returning codes
constexpr int F_GUEST = 16;    // use the guest-side layout

class FloppyIOException : public std::exception {
  public:
    int error_code;
    std::string message;
    std::string full_message;  // message + ". Error code = " + code

    FloppyIOException() { init(0, ""); }
    ~FloppyIOException() noexcept override;
    void init(int code, const std::string& message);
    // init() and returns this instance.
    FloppyIOException& set(int code, const std::string& message);
    const char* what() const noexcept override;
};

// Refreshed before every throw; a copy of it is what is thrown.
extern FloppyIOException __FloppyIOExceptionSingleton;

class FloppyIO {
  public:
    int32_t input_offset;
    int32_t input_size;
    int32_t output_offset;
    int32_t output_size;
    int32_t input_control_offset;
    int32_t output_control_offset;
    bool synced;
    int sync_timeout;  // seconds
    int error_code;    // 0 = no error
    // The newest error first, older ones nested in parentheses.
    std::string error_text;
    bool use_exceptions;
    std::unique_ptr<ImageFile> stream;
    int image_size;

    // Opens or creates the image (relative names against the working
    // directory); a failure leaves the object not ready with error -3.
    FloppyIO(const char* filename, int flags = 0);
    virtual ~FloppyIO();
    FloppyIO(const FloppyIO&) = delete;
    FloppyIO& operator=(const FloppyIO&) = delete;

    // No error recorded and the image usable.
    bool ready();
    // Zeroes the whole image, control bytes included.
    void reset();
    // Writes `data` (cut to 14334 bytes) to the output area and raises the
    // output control byte; the number of bytes stored or a negative code.
    int send(std::string data);
    // Takes the text of the input area (up to its first zero byte) and
    // clears the input control byte; its length or a negative code.
    int receive(std::string* data);
    // receive() into ansBuffer, returning a copy of it.
    std::string receive();
    // Polls the byte at `offset` every 0.25 s until it equals `value`; 0, or
    // -2 after `timeout` seconds (0 waits without limit), or -1.
    int waitForSync(int offset, char value, int timeout);
    // Records an error (and raises it with F_THROW); returns `code`.
    int setError(int code, std::string message);
    // Forgets the recorded error and the stream's failure state.
    void clear();

    static std::string ansBuffer;
};

}  // namespace FloppyIONS

#endif
