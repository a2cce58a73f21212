// Requests from VBoxManage to a machine's VM process. The request is queued
// in the registry, the VM process is woken with SIGUSR1, and the caller waits
// until the answer appears in the registry (or the VM process is gone).
#ifndef HC_TOOLS_VBOXMANAGE_VM_REQUESTS_H
#define HC_TOOLS_VBOXMANAGE_VM_REQUESTS_H

#include <string>

#include "model.h"
#include "registry.h"

namespace standin {

// Queues the request and commits; does not wait. Returns its number.
long queue_request(Registry& reg, Machine& m, const std::string& action, const std::string& arg);

// Waits for the answer to request `seq` of machine `uuid`, at most `timeout`
// seconds. Returns "" on success, else the error ("0x<code>\t<text>" or
// "plain\t<text>").
std::string wait_for_answer(const Home& home, const std::string& uuid, long seq, double timeout);

// Queues, releases the registry, wakes the VM process and waits, at most
// `timeout` seconds; throws the answer's error as VirtualBox reports it.
void ask_vm_process(Registry& reg, Machine& m, const std::string& action,
                    const std::string& arg = "", double timeout = 60);

// Throws the error an answer carries, as ConsoleWrap / IConsole reports it.
void throw_answer(const std::string& error);

std::string error_answer(uint32_t code, const std::string& message);

}  // namespace standin

#endif
