// What the program says about itself when asked on the command line:
// "--version" or "-V" (its name, version and what it was built for) and
// "--help" or "-h" (the options the client passes). Both are answered before anything else
// happens, so they create no file, start no process and change nothing.
#ifndef HC_DRIVER_ABOUT_H
#define HC_DRIVER_ABOUT_H

#include <stdio.h>

#include <string>

// "hypercorral VERSION" and a line saying what the build runs on.
std::string version_text();

// The options the client may pass, and where the packagers' guide is.
std::string help_text();

// The system, architecture and oldest system version this build runs on,
// e.g. "Linux x86_64, glibc 2.17 or later" (about_linux.cc / about_darwin.cc).
std::string build_platform();

// When an argument is "--version"/"-V" or "--help"/"-h", wherever it stands,
// writes the first one's text to `out` and returns the exit status (0);
// otherwise returns -1 and does nothing.
int answer_about_option(int argc, char** argv, FILE* out);

#endif
