/*
 * Converts between lists of strings and tab-separated text lines. put_record escapes each field
 * before joining; parse_records cuts the text at line feeds, then parse_record cuts at tabs and
 * unescapes last. That order works because escaped fields hold no raw tab or line feed.
 */
#include "record_io.h"

namespace standin {

std::string escape_field(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape_field(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        // An unknown escape yields the character itself, which also turns a doubled backslash back
        // into one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

void put_record(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += '\t';
        out += escape_field(fields[i]);
    }
    out += '\n';
}

std::vector<std::string> parse_record(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // For the last field tab is npos, so the count is huge and substr stops at the end of the
        // line. An empty line would give one empty field, so a record has at least one.
        fields.push_back(unescape_field(line.substr(start, tab - start)));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::vector<std::vector<std::string>> parse_records(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        if (nl > start) records.push_back(parse_record(text.substr(start, nl - start)));
        start = nl + 1;
    }
    return records;
}

}  // namespace standin
