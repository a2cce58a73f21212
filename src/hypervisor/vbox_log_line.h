// Telling VirtualBox's own lines of VBox.log from the guest's. VirtualBox
// begins every line it writes with the time since the VM process started
// ("HH:MM:SS.ffffff "); what the guest sends through its log port becomes a
// line of its own whose text begins "VMMDev: Guest Log: ". A guest may print
// anything there, VirtualBox's state lines and error names included, so only
// VirtualBox's own lines may tell what the VM is doing.
#ifndef HC_HYPERVISOR_VBOX_LOG_LINE_H
#define HC_HYPERVISOR_VBOX_LOG_LINE_H

#include <initializer_list>
#include <string>
#include <string_view>

namespace hc {

enum class LogLineWriter {
    kVirtualBox,  // a time-stamped line of VirtualBox's own
    kGuest,       // a time-stamped line that carries what the guest reported
    kNone,        // no time stamp: the line goes on from the one before
};

// Who wrote `line` (without its line ending); for a time-stamped line
// `text` is what follows the time stamp and its blank.
LogLineWriter log_line_writer(std::string_view line, std::string_view* text = nullptr);

// The text after the time stamp of a line VirtualBox wrote itself; false
// for a guest's line and for a line without a time stamp.
bool vbox_own_text(std::string_view line, std::string_view& text);

// Whether a line of VirtualBox's own begins its message with `message`,
// with `rest` set to what follows. A message begins right after the time
// stamp; with `after_component`, also after the name of the component that
// wrote it ("VBoxHeadless: ", which the windowed VM process names
// differently). Further on a line may quote what the guest chose (a 4.x
// Guest Additions report, a name), so a fixed message counts only there.
bool vbox_message(std::string_view line, std::string_view message, bool after_component = false,
                  std::string_view* rest = nullptr);

// The machine state that a line of VirtualBox's own announces:
// "Console: Machine state changed to 'Running'" right after the time stamp
// gives "Running" (the rest of the line without a closing quote). False for
// every other line.
bool vbox_state_change(std::string_view line, std::string& state);

// Whether `line` is VirtualBox's own note that its service (VBoxSVC) went
// away and the VM process ends with it.
bool vbox_service_lost_line(std::string_view line);

// Whether one of `whats` occurs in a line of `log` that VirtualBox wrote.
// A line without a time stamp continues the line before it and counts as
// that line's writer's; lines before the first time-stamped one, such as
// what is left of a line cut where a tail begins, have no known writer and
// are not searched.
bool vbox_lines_contain_any(const std::string& log, std::initializer_list<const char*> whats);

}  // namespace hc

#endif
