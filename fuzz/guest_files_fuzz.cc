// The readers of the files the guest writes into "shared": progress,
// completion and temporary exit, all over the same bytes.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "driver/guest_files.h"
#include "fuzz_support.h"
#include "hypervisor/vbox_vm.h"

using hc_fuzz::check;

// Stores the input once and points all three file names of one VM object at it, so each reader
// meets the same text. Progress must land in 0..1, and no message may outgrow that text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    mkdir("shared", 0700);
    std::string text = hc_fuzz::as_text(data, size);
    hc_fuzz::write_file("shared/guest_file", text);

    vboxmanage::VBOX_VM vm;
    vm.use_vbm_runner(hc_fuzz::vbm_runner());
    vm.fraction_done_filename = "guest_file";
    vm.completion_trigger_file = "guest_file";
    vm.temporary_exit_trigger_file = "guest_file";

    // Starts out of range, so a reader that reports success without setting it fails the second
    // check.
    double fraction = -1;
    check(read_fraction_done(fraction, vm), "progress file not read");
    check(fraction >= 0 && fraction <= 1, "fraction done outside 0..1");

    unsigned long status = 1;
    bool notice = false;
    // For a text of two bytes, a reader that leaves this untouched fails the size check, as 3 > 2.
    std::string message = "old";
    read_completion_file_info(status, notice, message, vm);
    check(message.size() <= text.size(), "message longer than the file");

    int delay = 1;
    read_temporary_exit_file_info(delay, notice, message, vm);
    check(message.size() <= text.size(), "message longer than the file");
    return 0;
}
