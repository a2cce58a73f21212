// Line records of the stand-in's files: fields separated by tabs, with
// backslash, tab, carriage return and line feed escaped inside a field, so any
// name or path survives a round trip.
#ifndef HC_TOOLS_VBOXMANAGE_RECORD_IO_H
#define HC_TOOLS_VBOXMANAGE_RECORD_IO_H

#include <string>
#include <vector>

namespace standin {

std::string escape_field(const std::string& s);
std::string unescape_field(const std::string& s);
// Appends one record line (ending in "\n") to `out`.
void put_record(std::string& out, const std::vector<std::string>& fields);
std::vector<std::string> parse_record(const std::string& line);
// Splits a file's text into records, skipping empty lines.
std::vector<std::vector<std::string>> parse_records(const std::string& text);

}  // namespace standin

#endif
