/*
 * Maps slot link files and project URLs to project paths by text handling alone; neither function
 * checks that the resulting path exists.
 */
#include "runtime/init_data_links.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "support/file_util.h"
#include "support/xml_fragment.h"

std::string resolve_soft_link(const char* project_dir, const char* file) {
    FILE* f = kavri_fopen(file, "r");
    if (!f) return "";
    char line[512];
    char* got = fgets(line, sizeof(line), f);
    fclose(f);
    if (!got) return "";
    char target[1024];
    if (!parse_str(line, "<soft_link>", target, sizeof(target))) return "";
    std::string prefix = std::string("../../") + project_dir + "/";
    // The prefix ends in a slash, so a link into "projects/p10" does not match "projects/p1".
    if (strncmp(target, prefix.c_str(), prefix.size())) return "";
    return target + prefix.size();
}

void url_to_project_dir(const char* url, char* dir, int len) {
    if (len < 1) return;
    const char* p = strstr(url, "://");
    std::string name = p ? p + 3 : url;
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!isalnum(u) && c != '-' && c != '.' && c != '_') c = '_';
    }
    if (!name.empty() && name.back() == '_') name.pop_back();
    if (name == "." || name == "..") name.assign(name.size(), '_');
    snprintf(dir, static_cast<size_t>(len), "projects/%s", name.c_str());
}
