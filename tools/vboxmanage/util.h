// Small string, path, file and time helpers of the VBoxManage stand-in.
#ifndef HC_TOOLS_VBOXMANAGE_UTIL_H
#define HC_TOOLS_VBOXMANAGE_UTIL_H

#include <string>
#include <vector>

namespace standin {

std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::vector<std::string> split(const std::string& s, char sep);
std::string lower(std::string s);
std::string upper(std::string s);
std::string trim(const std::string& s);
bool starts_with(const std::string& s, const std::string& prefix);
bool ends_with(const std::string& s, const std::string& suffix);
bool iequals(const std::string& a, const std::string& b);
// Parses a whole decimal (or 0x hexadecimal) integer; false for anything else.
bool parse_int(const std::string& s, long long& value);

// Absolute, lexically normalised path ("." and ".." removed), relative to the
// working directory. No symbolic link is resolved, as VirtualBox does.
std::string abs_path(const std::string& path);
std::string dir_name(const std::string& path);
std::string base_name(const std::string& path);

bool file_exists(const std::string& path);
bool is_dir(const std::string& path);
long long file_size(const std::string& path);  // -1 when missing
bool mkdir_p(const std::string& path);
bool read_file(const std::string& path, std::string& data);
// Reads at most `limit` bytes from the start of the file.
bool read_file_head(const std::string& path, std::string& data, size_t limit);
// Writes a temporary file beside `path` and renames it over, so readers see
// the old or the new content, never a mix.
bool write_file_atomic(const std::string& path, const std::string& data);
// One write() on an O_APPEND descriptor, so concurrent writers never interleave.
bool append_file(const std::string& path, const std::string& data);
bool copy_file(const std::string& from, const std::string& to);
// Removes a file or a directory tree; true when nothing is left.
// Sum of the sizes of the regular files at and below `path`; links add nothing.
long long tree_size(const std::string& path);
bool remove_tree(const std::string& path);

double now_epoch();
double monotonic_seconds();
void sleep_seconds(double s);
// "2023-02-06T02:18:47.191000000" (UTC), the form of VMStateChangeTime.
std::string iso_time(double epoch, bool zulu = false);

}  // namespace standin

#endif
