// The result code of one VBoxManage run, read from what it printed: the
// tool's exit status says little, but a failing call prints the VirtualBox
// status code in parentheses, as in "(0x80bb0007)".
#ifndef HC_HYPERVISOR_VBM_STATUS_H
#define HC_HYPERVISOR_VBM_STATUS_H

#include <stdint.h>

#include <string>

// Status codes that the runner and its callers treat specially, as the
// signed 32-bit values the runner returns.
//
// The VM's state does not allow the request (a power-off while it starts).
constexpr int32_t VBM_INVALID_VM_STATE = static_cast<int32_t>(0x80BB0002u);
// Another process holds the VM's session lock (object in invalid state).
constexpr int32_t VBM_SESSION_LOCKED = static_cast<int32_t>(0x80BB0007u);
// The host cannot run a VM of that architecture (an x86 VM on Apple
// silicon); also the finish status of a job this host cannot run.
constexpr int32_t VBM_PLATFORM_ARCH_NOT_SUPPORTED = static_cast<int32_t>(0x80BB0012u);
// VirtualBox's service process could not be started.
constexpr int32_t VBM_SERVICE_START_FAILED = static_cast<int32_t>(0x80080005u);
// A call's argument was refused (a medium whose UUID another one has).
constexpr int32_t VBM_INVALID_ARG = static_cast<int32_t>(0x80070057u);
// The service process went away while the call ran.
constexpr int32_t VBM_RPC_SERVER_UNAVAILABLE = static_cast<int32_t>(0x800706BAu);

// 0 when the output names no status code, else the hexadecimal number that
// follows the first "(0x", as a 32-bit pattern; VBM_RPC_SERVER_UNAVAILABLE
// whenever the output mentions "RPC_S_SERVER_UNAVAILABLE".
int32_t vbm_status_code(const std::string& output);

// The first line of the form "PROGRAM: fatal error: ...", as VBoxManage
// prints when it stops before doing anything (it could not even start up,
// for instance because it cannot convert its arguments to UTF-8); "" when
// there is none. Such an output names no status code, yet the call failed.
std::string vbm_fatal_error(const std::string& output);

// Whether VBoxManage could not reach VirtualBox's service ("Failed to create
// the VirtualBox object!"): the service is not running, or is starting
// again after it went away. Its code differs by host (0x80080005 on
// Windows, NS_ERROR_ABORT or NS_ERROR_FACTORY_NOT_REGISTERED elsewhere).
bool is_vbox_service_unreachable(const std::string& output);

// The call VirtualBox's error was raised in, from VBoxManage's "Context:"
// line ("Resume()" of `"Resume()" at line 123 of file ...`): never
// translated, it tells apart errors that share a status code. "" when the
// output has no such line.
std::string vbm_error_context(const std::string& output);

// Whether the output is VirtualBox refusing to attach a multi-attach disk to
// a VM of the old settings format. It comes with the session-lock code, but
// retrying cannot help: closing and re-registering the parent disk does. The
// attach call names it (a locked session fails in the lock call), as the
// English message does.
bool is_multiattach_refusal(const std::string& output);

// Whether "showhdinfo" of a disk failed because VirtualBox already knows
// another disk of its UUID: an invalid argument of the open call whose
// message names that UUID in braces twice, or the English message.
bool is_medium_uuid_conflict(const std::string& output);

#endif
