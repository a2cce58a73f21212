#include "support/resolve_filename.h"

#include <stdio.h>

#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/xml_fragment.h"

int kavri_resolve_filename(const char* logical, char* physical, int len) {
    if (!logical) return ERR_NULL;
    if (!physical || len <= 0) return 0;
    snprintf(physical, len, "%s", logical);
    if (is_symlink(logical)) return 0;
    std::string target;
    if (kavri_resolve_filename_s(logical, target) == 0)
        snprintf(physical, len, "%s", target.c_str());
    return 0;
}

int kavri_resolve_filename_s(const char* logical, std::string& physical) {
    if (!logical) return ERR_NULL;
    physical = logical;
    if (is_symlink(logical)) return 0;
    FILE* f = kavri_fopen(logical, "r");
    if (!f) return 0;
    char line[512];
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    char target[512];
    if (got && parse_str(line, "<soft_link>", target, sizeof target)) physical = target;
    return 0;
}
