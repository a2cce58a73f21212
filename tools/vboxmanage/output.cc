/*
 * Writes the program's output and builds the errors it reports. Text for standard output goes
 * through out(), which counts down the bytes left once a cut was asked for and ends the process
 * when they are used up. Errors travel as ComError values, which format_com_error turns into the
 * printed lines with the help of code_name. The cut is kept in variables of this process, so it
 * covers the calls to out() from all commands together.
 */
#include "output.h"

#include <signal.h>
#include <stdio.h>

#include "language.h"
#include "util.h"

namespace standin {

std::string code_name(uint32_t code) {
    switch (code) {
        case 0x80bb0001:
            return "VBOX_E_OBJECT_NOT_FOUND";
        case 0x80bb0002:
            return "VBOX_E_INVALID_VM_STATE";
        case 0x80bb0003:
            return "VBOX_E_VM_ERROR";
        case 0x80bb0004:
            return "VBOX_E_FILE_ERROR";
        case 0x80bb0005:
            return "VBOX_E_IPRT_ERROR";
        case 0x80bb0006:
            return "VBOX_E_PDM_ERROR";
        case 0x80bb0007:
            return "VBOX_E_INVALID_OBJECT_STATE";
        case 0x80bb0008:
            return "VBOX_E_HOST_ERROR";
        case 0x80bb0009:
            return "VBOX_E_NOT_SUPPORTED";
        case 0x80bb000a:
            return "VBOX_E_XML_ERROR";
        case 0x80bb000b:
            return "VBOX_E_INVALID_SESSION_STATE";
        case 0x80bb000c:
            return "VBOX_E_OBJECT_IN_USE";
        case 0x80bb0012:
            return "VBOX_E_PLATFORM_ARCH_NOT_SUPPORTED";
        case 0x80004001:
            return "NS_ERROR_NOT_IMPLEMENTED";
        case 0x80004005:
            return "NS_ERROR_FAILURE";
        case 0x80070005:
            return "E_ACCESSDENIED";
        case 0x8007000e:
            return "NS_ERROR_OUT_OF_MEMORY";
        case 0x80070057:
            return "NS_ERROR_INVALID_ARG";
        case 0x8000ffff:
            return "NS_ERROR_UNEXPECTED";
        case 0x80080005:
            return "CO_E_SERVER_EXEC_FAILURE";
        case 0x800706ba:
            return "RPC_S_SERVER_UNAVAILABLE";
        default:
            // An empty name makes format_com_error print the number in its place, so an unlisted
            // 0x80001234 shows as "code 0x80001234 (0x80001234)".
            return "";
    }
}

namespace {

bool cut_asked = false;
size_t cut_room = 0;
void (*cut_last)() = nullptr;

}  // namespace

void cut_output_after(size_t bytes, void (*last)()) {
    cut_asked = true;
    cut_room = bytes;
    cut_last = last;
}

void die_if_cut() {
    if (!cut_asked) return;
    // SIGKILL leaves no chance to flush at exit, so buffered text has to go out first. The
    // callback runs after that, when the text is already with the reader.
    fflush(stdout);
    fflush(stderr);
    if (cut_last) cut_last();
    signal(SIGKILL, SIG_DFL);
    raise(SIGKILL);
}

void out(const std::string& text) {
    // With room for 10 bytes, a text of 4 passes and leaves 6; a following text of 8 is cut to its
    // first 6 and the process ends. A text that fits exactly ends it too, so the subtraction below
    // cannot go under zero.
    if (cut_asked && text.size() >= cut_room) {
        fwrite(text.data(), 1, cut_room, stdout);
        die_if_cut();
    }
    if (cut_asked) cut_room -= text.size();
    fwrite(text.data(), 1, text.size(), stdout);
}

void err(const std::string& text) {
    fflush(stdout);
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

std::string format_com_error(const ComError& e) {
    std::string text;
    // Each line of the message gets its own prefix and is translated by itself, so a message of
    // two lines prints two error lines before the Details line.
    for (const std::string& line : split(e.message, '\n'))
        text += "VBoxManage: error: " + localized_message(line) + "\n";
    std::string name = code_name(e.code);
    // The temporary string made for an unnamed code lives until this whole statement ends, so its
    // pointer is still valid inside strformat.
    text += strformat("VBoxManage: error: Details: code %s (0x%08x), component %s, interface %s",
                      name.empty() ? strformat("0x%08x", e.code).c_str() : name.c_str(), e.code,
                      e.component.c_str(), e.interface.c_str());
    text += e.callee.empty() ? "\n" : ", callee " + e.callee + "\n";
    if (!e.context.empty()) text += "VBoxManage: error: Context: " + e.context + "\n";
    return text;
}

void print_progress() {
    out("0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
}

ComError machine_not_found(const std::string& name) {
    // The callee is not given here, so the default "nsISupports" appears in the Details line.
    return {VBOX_E_OBJECT_NOT_FOUND, "Could not find a registered machine named '" + name + "'",
            "VirtualBoxWrap", "IVirtualBox",
            "\"FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())\" at line 2719 of file "
            "VBoxManageInfo.cpp"};
}

ComError machine_locked(const std::string& name) {
    // The empty context at the end suppresses the Context line.
    return {VBOX_E_INVALID_OBJECT_STATE,
            "The machine '" + name + "' is already locked for a session (or being unlocked)",
            "MachineWrap", "IMachine", ""};
}

ComError medium_file_not_found(const std::string& path) {
    return {VBOX_E_FILE_ERROR,
            "Could not find file for the medium '" + path + "' (VERR_FILE_NOT_FOUND)", "MediumWrap",
            "IMedium",
            "\"OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, "
            "fForceNewUuidOnOpen, pMedium.asOutParam())\" at line 187 of file VBoxManageDisk.cpp"};
}

PlainError machine_not_running(const std::string& name) {
    return {"Machine '" + name + "' is not currently running"};
}

}  // namespace standin
