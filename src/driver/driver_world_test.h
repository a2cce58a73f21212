// Test helper for the start-up and the monitoring loop: a fresh slot
// directory with the disk image and a "shared" folder as the working directory, a fake clock,
// the task log captured, a scripted controller, recording endings and a
// clean runtime, all put back on destruction.
#ifndef HC_DRIVER_DRIVER_WORLD_TEST_H
#define HC_DRIVER_DRIVER_WORLD_TEST_H

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/fake_vm_test.h"
#include "driver/monitor_loop.h"
#include "driver/task.h"
#include "runtime/kavri_status.h"
#include "runtime/runtime_reset.h"
#include "runtime/runtime_state.h"
#include "support/filesys.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace hc_test {

struct DriverWorld {
    DriverWorld() {
        hc::runtime::reset();
        mkdir(dir.file("shared").c_str(), 0755);
        // The client puts the job's disk image into the slot.
        write_all(dir.file("vm_image.vdi"), "");
        vm.online = true;
    }
    ~DriverWorld() { hc::runtime::reset(); }

    TaskFlow pass() { return monitor_pass(task, state); }
    // Passes until the task ends or the elapsed time reaches `elapsed`.
    TaskFlow run_until(double elapsed) {
        while (state.elapsed_time < elapsed) {
            if (pass() == TaskFlow::kEnded) return TaskFlow::kEnded;
        }
        return TaskFlow::kGoOn;
    }

    bool logged(const std::string& message) {
        auto m = log.messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }
    // The guest writes a file into "shared".
    void guest_writes(const std::string& name, const std::string& text) {
        write_all(dir.file("shared/" + name), text);
    }
    bool exists(const std::string& name) { return kavri_file_exists(dir.file(name).c_str()); }

    TempDir dir;
    TempDir log_dir;
    ScopedChdir cd{dir.path()};
    FakeClock clock;
    ScopedClock scoped_clock{&clock};
    TaskLogCapture log{log_dir.file("stderr.txt")};
    FakeVm vm;
    RecordingEndings endings;
    TASK task{vm, endings};
    MONITOR_STATE state;
};

// `expected` appears in `calls` in this order, other calls in between.
inline bool calls_in_order(const std::vector<std::string>& calls,
                           const std::vector<std::string>& expected) {
    size_t i = 0;
    for (const auto& c : calls) {
        if (i < expected.size() && c == expected[i]) i++;
    }
    return i == expected.size();
}

}  // namespace hc_test

#endif
