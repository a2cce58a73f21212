/*
 * Passes a request to a VM process through the registry and turns the reply into a return or an
 * exception. ask_vm_process commits the request under a fresh number, signals the process, then
 * polls registry snapshots for an ack with that number. An error travels as one tab-separated
 * string, which throw_answer splits back into an exception.
 */
#include "vm_requests.h"

#include <signal.h>
#include <stdlib.h>

#include "output.h"
#include "platform.h"
#include "util.h"

namespace standin {

long queue_request(Registry& reg, Machine& m, const std::string& action, const std::string& arg) {
    long seq = ++m.next_seq;
    m.requests.push_back({seq, action, arg});
    reg.commit();
    return seq;
}

std::string wait_for_answer(const Home& home, const std::string& uuid, long seq, double timeout) {
    double deadline = monotonic_seconds() + timeout;
    double pause = 0.0005;
    for (;;) {
        Registry peek(home, Registry::kPeek);
        const Machine* m = peek.find_machine(uuid);
        if (m == nullptr) return error_answer(NS_ERROR_FAILURE, "The machine was unregistered");
        // Acks are checked before liveness, so an answer still counts when the process exited
        // right after writing it.
        for (const Ack& a : m->acks)
            if (a.seq == seq) return a.error;
        bool waiting = false;
        for (const Request& r : m->requests) waiting = waiting || r.seq == seq;
        if (!waiting || !is_online(m->state) || (m->pid > 0 && !process_alive(m->pid)))
            return "plain\tMachine '" + m->name + "' is not currently running";
        if (monotonic_seconds() > deadline)
            return error_answer(NS_ERROR_FAILURE,
                                "The VM process of '" + m->name + "' did not answer in time");
        sleep_seconds(pause);
        // Polling backs off from 0.5 ms by doubling: 1, 2, 4, then 8 ms, where it stays.
        if (pause < 0.005) pause *= 2;
    }
}

void ask_vm_process(Registry& reg, Machine& m, const std::string& action, const std::string& arg,
                    double timeout) {
    long seq = queue_request(reg, m, action, arg);
    // Copied first, so nothing after the release reads reg or m.
    std::string uuid = m.uuid;
    long pid = m.pid;
    Home home = reg.home();
    reg.release();
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGUSR1);
    std::string error = wait_for_answer(home, uuid, seq, timeout);
    if (!error.empty()) throw_answer(error);
}

void throw_answer(const std::string& error) {
    size_t tab = error.find('\t');
    // Without a tab, the whole string becomes the kind and the message stays empty.
    std::string kind = error.substr(0, tab);
    std::string message = tab == std::string::npos ? "" : error.substr(tab + 1);
    if (kind == "plain") throw PlainError{message};
    throw ComError{static_cast<uint32_t>(strtoul(kind.c_str(), nullptr, 16)), message,
                   "ConsoleWrap", "IConsole", ""};
}

std::string error_answer(uint32_t code, const std::string& message) {
    return strformat("0x%08x\t", code) + message;
}

}  // namespace standin
