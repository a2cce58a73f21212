/*
 * Splits a version string into number and revision and compares the number with a required major
 * and minor.
 */
#include "version.h"

#include <ctype.h>
#include <stdio.h>

namespace standin {

Version version_of(const Faults& faults) {
    return parse_version(faults.version.empty() ? "7.0.14r161095" : faults.version);
}

Version parse_version(const std::string& full) {
    Version v;
    v.full = full;
    // The revision follows the last "r" that is followed only by digits.
    size_t r = v.full.rfind('r');
    // Without an "r", r + 1 wraps to 0, but digits is already false and the loop does not run.
    bool digits = r != std::string::npos && r + 1 < v.full.size();
    for (size_t i = r + 1; digits && i < v.full.size(); ++i)
        digits = isdigit(static_cast<unsigned char>(v.full[i])) != 0;
    v.number = digits ? v.full.substr(0, r) : v.full;
    v.revision = digits ? v.full.substr(r + 1) : "";
    return v;
}

bool Version::at_least(int major, int minor) const {
    int v_major = 0, v_minor = 0;
    if (sscanf(number.c_str(), "%d.%d", &v_major, &v_minor) != 2) return false;
    // The minor counts only when the majors are equal: 7.0 satisfies 6.1.
    return v_major != major ? v_major > major : v_minor >= minor;
}

}  // namespace standin
