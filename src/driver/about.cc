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
           "  --version             print the version and what the build runs on\n"
           "  --help                print this help\n"
           "\n"
           "Packaging a job: docs/job-packaging.md in the source distribution.\n";
}

int answer_about_option(int argc, char** argv, FILE* out) {
    if (argc < 2 || !argv[1]) return -1;
    std::string text;
    if (strcmp(argv[1], "--version") == 0) {
        text = version_text();
    } else if (strcmp(argv[1], "--help") == 0) {
        text = help_text();
    } else {
        return -1;
    }
    fputs(text.c_str(), out);
    fflush(out);
    return 0;
}
