// Values read out of VBoxManage's human-readable listings whatever language
// VirtualBox speaks. VirtualBox may translate every label and many values of
// these listings (the language is that of its service, not the task's), so
// each value is found by what stays the same in every language: a path, a
// UUID, a number, a line's place in its record. The English label is still
// taken first where there is one.
#ifndef HC_HYPERVISOR_VBM_LISTING_H
#define HC_HYPERVISOR_VBM_LISTING_H

#include <string>
#include <vector>

namespace hc {

// One "Label: value" line of a listing, white space stripped around both;
// a line without a colon has an empty label and is all value.
struct ListedLine {
    std::string label;
    std::string value;
};
std::vector<ListedLine> listed_lines(const std::string& output);

// The text is a UUID, 8-4-4-4-12 hexadecimal digits, braces or not.
bool is_uuid_text(const std::string& text);

// How a value was found.
enum class Found {
    kNo,          // not there
    kByLabel,     // after its English label
    kByLanguage,  // the labels are translated; found by a form that is not
};

// The host's processor count in "list hostinfo": after "Processor count:",
// else a line whose value is one of the host's own counts (`configured`,
// `online`, from the operating system; 0 when unknown), which is then the
// count.
Found listed_processor_count(const std::string& output, int configured, int online, int& count);

// The guest additions image of "list systemproperties": after "Default
// Guest Additions ISO:", else the first value that is a path ending in
// ".iso" (in any case).
Found listed_additions_image(const std::string& output, std::string& path);

// The first interface of "list bridgedifs": after the first "Name:", else
// the value of the line before the first one whose value is a UUID (each
// record begins with the name and then its GUID).
Found listed_bridged_interface(const std::string& output, std::string& name);

// Whether "showhdinfo" says the medium's type is multiattach: kByLabel with
// the answer when the English "Type: " line is there; kNo when it is not
// (a translated listing: the type is one of VirtualBox's words).
Found listed_multiattach(const std::string& output, bool& multiattach);

}  // namespace hc

#endif
