#include "driver/about.h"

#include <string.h>

#include "driver/startup.h"

std::string version_text() {
    return "hypercorral " + std::to_string(kHypercorralVersion) + "\nbuilt for " +
           build_platform() + "\n";
}

std::string help_text() {
    return "Usage: hypercorral [OPTION]...\n"
           "Runs one KAVRI job inside a VirtualBox virtual machine. The client starts it\n"
           "in the task's slot directory, which holds the job description vbox_job.xml\n"
           "and the disk image.\n"
           "\n"
           "Options the client passes (from the application's command line):\n"
           "  --trickle S           send a trickle-up message every S seconds\n"
           "  --nthreads N          give the VM N virtual CPUs\n"
           "  --memory_size_mb M    give the VM M megabytes of memory\n"
           "  --vmimage N           use the disk image vm_image_N.vdi\n"
           "  --register_only       create and register the VM, do not start it\n"
           "\n"
           "Checking this computer (run by hand, not by the client):\n"
           "  --doctor              check VirtualBox and the host, change nothing; each line\n"
           "                        says ok:, warning: or problem: (exit 1 on a problem)\n"
           "  --self-test           run a throwaway VM through a job's whole life and\n"
           "                        remove it; exit 0 only when every step passed\n"
           "\n"
           "  -V, --version         print the version and what the build runs on\n"
           "  -h, --help            print this help\n"
           "Either, anywhere on the command line, answers and does nothing else.\n"
           "\n"
           "Packaging a job: docs/job-packaging.md in the source distribution.\n";
}

namespace {

// The questions the program answers instead of running a task; each name
// anywhere on the command line asks it. A new one is a new row.
struct AboutOption {
    const char* names[3];
    std::string (*text)();
};

const AboutOption kAboutOptions[] = {
    {{"--version", "-V", nullptr}, version_text},
    {{"--help", "-h", nullptr}, help_text},
};

}  // namespace

int answer_about_option(int argc, char** argv, FILE* out) {
    // The first question on the line is answered, wherever it stands: a
    // late "--version" must not start a task in the folder it was typed in.
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        for (const AboutOption& option : kAboutOptions) {
            for (const char* name : option.names) {
                if (!name || strcmp(argv[i], name) != 0) continue;
                fputs(option.text().c_str(), out);
                fflush(out);
                return 0;
            }
        }
    }
    return -1;
}
