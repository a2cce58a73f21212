// Paths between the slot directory and the project directory: the target of
// a slot file's soft link, and a project URL's directory name.
#ifndef HC_RUNTIME_INIT_DATA_LINKS_H
#define HC_RUNTIME_INIT_DATA_LINKS_H

#include <string>

// When `file` is a soft-link file (a first line "<soft_link>path</soft_link>")
// whose path begins with "../../" + project_dir + "/", the rest of the path;
// otherwise "".
std::string resolve_soft_link(const char* project_dir, const char* file);

// The project directory's relative path for a project URL: "projects/" and
// the URL without its scheme, with every character other than a letter,
// digit, "-", "." or "_" turned into "_" and a final "_" dropped; cut to fit
// `len` bytes. A name of only "." or ".." is turned into underscores too, so
// the result always lies inside "projects".
void url_to_project_dir(const char* url, char* dir, int len);

#endif
