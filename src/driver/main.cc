// hypercorral: runs one job of the volunteer-computing client inside a
// VirtualBox virtual machine.
#include "driver/options.h"

int main(int argc, char** argv) {
    COMMAND_LINE_SETTINGS settings;
    parse_options(argc, argv, settings);
    return 0;
}
