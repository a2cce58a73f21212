// Reading VBoxManage's listings by what VirtualBox does not translate.
#include "hypervisor/vbm_listing.h"

#include <ctype.h>
#include <stdlib.h>

#include "support/str_util.h"

namespace hc {

namespace {

bool is_number(const std::string& text, long& value) {
    // Nine digits are the limit, so the largest value is 999999999: strtol() cannot overflow and
    // the cast to int in listed_processor_count() loses nothing. Signs, blanks and units fail the
    // digit test, and `value` is written only on success.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    value = strtol(text.c_str(), nullptr, 10);
    return true;
}

bool ends_with_iso(const std::string& path) {
    // Five characters are the least that leave something before the ending, so a bare ".iso" is
    // refused.
    if (path.size() < 5) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return end == ".iso";
}

// An absolute path: "/..." or a Windows drive ("C:\...", "C:/...").
bool is_absolute_path(const std::string& text) {
    if (!text.empty() && text[0] == '/') return true;
    return text.size() > 2 && isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
           (text[2] == '\\' || text[2] == '/');
}

// The first line that begins with `label` (after the indentation some
// versions print), its value in `value`.
bool english_value(const std::string& output, const char* label, std::string& value) {
    // Each line is a copy, because stripping changes it. The search ends at the first match, so a
    // later record with the same label does not count.
    for (std::string line : split(output, '\n')) {
        strip_whitespace(line);
        if (labelled_value(line, label, value)) return true;
    }
    return false;
}

}  // namespace

std::vector<ListedLine> listed_lines(const std::string& output) {
    std::vector<ListedLine> lines;
    for (const std::string& text : split(output, '\n')) {
        ListedLine line;
        // Only the first colon splits, so a value may hold colons itself: "GUID: a:b" gives the
        // value "a:b".
        size_t colon = text.find(':');
        if (colon != std::string::npos) {
            line.label = text.substr(0, colon);
            line.value = text.substr(colon + 1);
        } else {
            line.value = text;
        }
        strip_whitespace(line.label);
        strip_whitespace(line.value);
        // No line from split() is left out, even one with nothing in it:
        // listed_bridged_interface() depends on which lines are neighbours.
        lines.push_back(line);
    }
    return lines;
}

bool is_uuid_text(const std::string& text) {
    std::string t = text;
    // 38 is 36 plus a pair of braces. With only one brace the text stays as it is, 37 characters
    // long, and fails the length test.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        // The places follow from the groups 8-4-4-4-12: 8, then 8+1+4 = 13, 18 and 23.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !isxdigit(static_cast<unsigned char>(t[i]))) return false;
    }
    return true;
}

Found listed_processor_count(const std::string& output, int configured, int online, int& count) {
    std::string value;
    long n = 0;
    if (english_value(output, "Processor count:", value)) {
        // An English listing without a usable number ends here, without a guess from the other
        // lines; `count` stays as it was.
        if (!is_number(value, n)) return Found::kNo;
        count = static_cast<int>(n);
        return Found::kByLabel;
    }
    // The configured count first: the online one is listed first but may
    // be fewer.
    std::vector<ListedLine> lines = listed_lines(output);
    for (int want : {configured, online}) {
        // 0 stands for an unknown count; without this test any labelled line with the value 0
        // would match it.
        if (want <= 0) continue;
        for (const ListedLine& line : lines) {
            if (line.label.empty() || !is_number(line.value, n) || n != want) continue;
            count = want;
            return Found::kByLanguage;
        }
    }
    return Found::kNo;
}

Found listed_additions_image(const std::string& output, std::string& path) {
    // The label may be there with no value: no image installed.
    if (english_value(output, "Default Guest Additions ISO:", path)) return Found::kByLabel;
    for (const ListedLine& line : listed_lines(output)) {
        if (line.label.empty() || !is_absolute_path(line.value) || !ends_with_iso(line.value))
            continue;
        path = line.value;
        return Found::kByLanguage;
    }
    return Found::kNo;
}

Found listed_bridged_interface(const std::string& output, std::string& name) {
    if (english_value(output, "Name:", name)) return Found::kByLabel;
    std::vector<ListedLine> lines = listed_lines(output);
    // Starts at 1 because the name is read from the line before.
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].label.empty() || !is_uuid_text(lines[i].value)) continue;
        // A UUID line that follows an unlabelled line has no name to give, and later records are
        // not tried instead.
        if (lines[i - 1].label.empty()) return Found::kNo;
        name = lines[i - 1].value;
        return Found::kByLanguage;
    }
    return Found::kNo;
}

Found listed_multiattach(const std::string& output, bool& multiattach) {
    size_t start = output.compare(0, 6, "Type: ") == 0 ? 0 : output.find("\nType: ");
    if (start == std::string::npos) return Found::kNo;
    // Steps over the line break that was matched, or the search for the line's end would stop at
    // it and give an empty line.
    if (output[start] == '\n') ++start;
    size_t end = output.find('\n', start);
    std::string line = output.substr(start, end == std::string::npos ? end : end - start);
    multiattach = line.find("multiattach") != std::string::npos;
    return Found::kByLabel;
}

}  // namespace hc
