// What VBoxManage prints: normal output, VirtualBox's error lines with their
// status codes, and the progress line of long operations. Every kind of
// failure is an exception that main() prints and turns into an exit status.
#ifndef HC_TOOLS_VBOXMANAGE_OUTPUT_H
#define HC_TOOLS_VBOXMANAGE_OUTPUT_H

#include <cstdint>
#include <string>

namespace standin {

// Status codes VirtualBox reports.
enum : uint32_t {
    VBOX_E_OBJECT_NOT_FOUND = 0x80bb0001,
    VBOX_E_INVALID_VM_STATE = 0x80bb0002,
    VBOX_E_FILE_ERROR = 0x80bb0004,
    VBOX_E_IPRT_ERROR = 0x80bb0005,
    VBOX_E_INVALID_OBJECT_STATE = 0x80bb0007,
    VBOX_E_XML_ERROR = 0x80bb000a,
    VBOX_E_OBJECT_IN_USE = 0x80bb000c,
    VBOX_E_PLATFORM_ARCH_NOT_SUPPORTED = 0x80bb0012,
    NS_ERROR_FAILURE = 0x80004005,
    NS_ERROR_INVALID_ARG = 0x80070057,
    E_ACCESSDENIED = 0x80070005,
    CO_E_SERVER_EXEC_FAILURE = 0x80080005,
    RPC_S_SERVER_UNAVAILABLE = 0x800706ba,
};

// The name VirtualBox prints for a status code, or "" when unknown.
std::string code_name(uint32_t code);

// A failed API call: "VBoxManage: error: " message lines, then the Details
// line with the code in parentheses and the Context line. Exit status 1.
struct ComError {
    uint32_t code;
    std::string message;  // may hold several lines
    std::string component, interface, context;
    std::string callee = "nsISupports";  // empty: the Details line names none
};

// Wrong use of the command line: one error line, exit status 2.
struct SyntaxError {
    std::string message;
};

// An error VBoxManage reports without a status code, exit status 1.
struct PlainError {
    std::string message;
};

// Text printed as it is on standard output, then the given exit status.
struct PrintedFailure {
    std::string text;
    int exit_status;
};

void out(const std::string& text);
// From now on standard output ends after `bytes` more bytes: there the
// process calls `last` and dies by SIGKILL, as a VBoxManage killed half-way
// through its output. One that prints less dies at its end (die_if_cut).
void cut_output_after(size_t bytes, void (*last)());
// Dies as above when an output cut was asked for.
void die_if_cut();
// Standard error, after flushing standard output so that merged output keeps
// its order.
void err(const std::string& text);
std::string format_com_error(const ComError& e);
void print_progress();

// Errors several commands share.
ComError machine_not_found(const std::string& name);
ComError machine_locked(const std::string& name);
ComError medium_file_not_found(const std::string& path);
PlainError machine_not_running(const std::string& name);

}  // namespace standin

#endif
