/*
 * Settles the user home directory from VBOX_USER_HOME, HOME or the password database, in that
 * order, and creates it.
 */
#include "home.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "util.h"

namespace standin {

Home Home::find() {
    Home home;
    const char* vbox_home = getenv("VBOX_USER_HOME");
    // A variable that is set but empty counts as unset, as does HOME below.
    if (vbox_home != nullptr && *vbox_home != '\0') {
        home.dir = abs_path(vbox_home);
    } else {
        const char* user_home = getenv("HOME");
        std::string base = user_home != nullptr ? user_home : "";
        if (base.empty()) {
            struct passwd* pw = getpwuid(getuid());
            if (pw != nullptr && pw->pw_dir != nullptr) base = pw->pw_dir;
        }
        home.dir = abs_path(base) + "/.VirtualBox";
    }
    mkdir_p(home.dir);
    return home;
}

}  // namespace standin
