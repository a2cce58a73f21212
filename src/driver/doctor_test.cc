/*
 * Feeds hand-made reader results to the judge functions and checks the findings they add to a
 * DoctorReport. The first test is a table: each row holds a check, the level it should reach and
 * some words of the expected line, and one loop holds every row to the same two expectations. Each
 * row gets a report of its own, so rows don't affect each other and can be added in any order. The
 * second test covers the report itself: its text form and its problem flag.
 */
#include "driver/doctor.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The settings file lies in a slot under a "kavri_" folder, which is what sets this VM apart from
// kForeignVm; the row expects its UUID again in the removal command.
const LeftoverVm kLeftVm{"22222222-2222-2222-2222-222222222222",
                         "/c/slots/5/kavri_5/kavri_5.vbox"};
// Its settings file is outside any slot, so alone it must give a warning and no problem.
const LeftoverVm kForeignVm{"33333333-3333-3333-3333-333333333333",
                            "/home/v/VirtualBox VMs/mine/mine.vbox"};
// The id and the file name both carry "bbbb", but the expected command names the disk by the bare
// id, without braces or path.
const LeftoverDisk kLeftDisk{"bbbb", "/c/slots/5/kavri_5/Snapshots/{bbbb}.vdi", false};
// Neither in a slot nor in use: given alone, it must still lead to "No VM or disk left".
const LeftoverDisk kOwnDisk{"cccc", "/home/v/disks/mine.vdi", false};
// The virtualization line must keep its "no": the row expecting "VT-x" depends on it.
const char kHostinfo[] =
    "Host Information:\n\n"
    "Processor online count: 4\n"
    "Processor count: 4\n"
    "Processor supports HW virtualization: no\n"
    "Memory size: 16384 MByte\n"
    "Operating system: Linux\n";
// The same kind of listing with Russian labels; its row passes result 0 with a failure message and
// still expects a warning, not a problem.
const char kTranslatedHostinfo[] =
    "Информация о хосте:\n\n"
    "Число процессоров: 4\n"
    "Число ядер: 4\n"
    "Объём памяти: 16384 MByte\n"
    "Операционная система: Linux\n"
    "Версия ОС: 6.1\n";

hc::HostArch host(hc::Cpu cpu, bool translated = false) {
    hc::HostArch h;
    h.cpu = cpu;
    h.translated = translated;
    return h;
}

// `differs` is set by hand and not worked out from `version`, so a row must keep it in step with
// the VirtualBox version it passes: "7.1.10" against "7.1.12" goes with true.
REMOTE_DESKTOP_PACK pack(REMOTE_DESKTOP_PACK::State state, const char* version, bool differs) {
    REMOTE_DESKTOP_PACK p;
    p.state = state;
    p.name = "Oracle VirtualBox Extension Pack";
    p.version = version;
    p.version_differs = differs;
    return p;
}

// A double, as judge_room takes its bytes: 500 * kMB is 524288000 bytes, which the report must
// show as "500 MB".
const double kMB = 1024.0 * 1024;

// Each check's verdict on one reading: the one line at `level` holding
// `words`, and no problem unless that line is one.
struct Case {
    const char* name;
    std::function<void(DoctorReport&)> check;
    DoctorReport::Level level;
    // Matched as a substring, so it must be specific enough to fit just one line at `level`.
    const char* words;
};

TEST(Doctor, EachCheckJudgesWhatItsReaderFound) {
    using L = DoctorReport::Level;
    const Case cases[] = {
        {"supported version", [](DoctorReport& r) { judge_version("7.1.12", r); }, L::kOk,
         "VirtualBox 7.1.12"},
        {"refused release", [](DoctorReport& r) { judge_version("4.3.0", r); }, L::kProblem,
         "4.3.0"},
        {"unknown version", [](DoctorReport& r) { judge_version("Unknown", r); }, L::kWarning,
         "could not be read"},
        {"service silent", [](DoctorReport& r) { judge_hostinfo(1, "", "", r); }, L::kProblem,
         "service does not answer"},
        {"kernel driver",
         [](DoctorReport& r) {
             // The std::string is needed because two character arrays cannot be joined with +.
             judge_hostinfo(0, std::string("WARNING: The vboxdrv kernel module is not loaded.\n") +
                                   kHostinfo,
                            "Please update/recompile VirtualBox kernel drivers.", r);
         },
         L::kProblem, "vboxdrv"},
        {"no hardware virtualisation",
         [](DoctorReport& r) { judge_hostinfo(0, kHostinfo, "", r); }, L::kWarning, "VT-x"},
        {"translated output",
         [](DoctorReport& r) {
             judge_hostinfo(0, kTranslatedHostinfo, "Communication with VM Hypervisor failed.", r);
         },
         L::kWarning, "translated"},
        {"Intel VirtualBox on Apple silicon",
         [](DoctorReport& r) {
             judge_architecture(host(hc::Cpu::kArm64), "darwin.amd64", hc::VmArch::kX86, r);
         },
         L::kProblem, "Apple silicon"},
        {"ARM VirtualBox on an Intel computer",
         [](DoctorReport& r) {
             judge_architecture(host(hc::Cpu::kX86_64), "darwin.arm64", hc::VmArch::kArm, r);
         },
         L::kProblem, "darwin.arm64"},
        {"matching platform",
         [](DoctorReport& r) {
             judge_architecture(host(hc::Cpu::kArm64), "darwin.arm64", hc::VmArch::kArm, r);
         },
         L::kOk, "ARM VMs"},
        {"program translated",
         [](DoctorReport& r) {
             // CPU, platform and VM architecture are those of the matching row above, so the
             // warning can come only from the translated flag.
             judge_architecture(host(hc::Cpu::kArm64, true), "darwin.arm64", hc::VmArch::kArm, r);
         },
         L::kWarning, "translated"},
        {"pack of another version",
         [](DoctorReport& r) {
             judge_extension_pack(pack(REMOTE_DESKTOP_PACK::kReady, "7.1.10", true), "7.1.12", r);
         },
         L::kProblem, "7.1.10"},
        {"pack without remote desktop",
         [](DoctorReport& r) {
             // Both versions are 7.2.6, which leaves the pack's state as the sole reason for the
             // warning.
             judge_extension_pack(pack(REMOTE_DESKTOP_PACK::kNoModule, "7.2.6", false), "7.2.6",
                                  r);
         },
         L::kWarning, "no remote desktop module"},
        {"no pack",
         [](DoctorReport& r) {
             judge_extension_pack(pack(REMOTE_DESKTOP_PACK::kNoPack, "", false), "7.2.6", r);
         },
         L::kOk, "No VirtualBox extension pack"},
        {"disk full", [](DoctorReport& r) { judge_room("x", "/s", true, 10 * kMB, r); },
         L::kProblem, "10 MB"},
        {"little room", [](DoctorReport& r) { judge_room("x", "/s", true, 500 * kMB, r); },
         L::kWarning, "500 MB"},
        {"room", [](DoctorReport& r) { judge_room("x", "/s", true, 8192 * kMB, r); }, L::kOk,
         "8192 MB"},
        {"no UTF-8 locale",
         [](DoctorReport& r) { judge_charset("C", false, "C.UTF-8", false, r); }, L::kProblem,
         "no UTF-8 locale"},
        {"locale replaced",
         [](DoctorReport& r) { judge_charset("de_DE.ISO-8859-1", false, "C.UTF-8", true, r); },
         L::kOk, "C.UTF-8 instead"},
        {"VM of a wiped slot",
         [](DoctorReport& r) { judge_leftovers({kLeftVm, kForeignVm}, {}, r); }, L::kProblem,
         "VBoxManage unregistervm 22222222-2222-2222-2222-222222222222"},
        {"garbled UUID is never a command",
         [](DoctorReport& r) {
             // The path still marks the VM as a leftover, so the level stays a problem, but an id
             // that is no UUID must not end up in a command the volunteer may paste into a shell.
             judge_leftovers({{"2222-2222; rm -rf ~", "/c/slots/5/kavri_5/kavri_5.vbox"}}, {}, r);
         },
         L::kProblem, "find it in 'VBoxManage list vms'"},
        {"someone else's inaccessible VM",
         [](DoctorReport& r) { judge_leftovers({kForeignVm}, {}, r); }, L::kWarning,
         "not made by this program"},
        {"inaccessible VM whose settings file VirtualBox does not name",
         [](DoctorReport& r) { judge_leftovers({{kForeignVm.uuid, ""}}, {}, r); }, L::kWarning,
         "does not name"},
        {"disk of a wiped slot",
         [](DoctorReport& r) { judge_leftovers({}, {kOwnDisk, kLeftDisk}, r); }, L::kProblem,
         "VBoxManage closemedium disk bbbb"},
        {"disk of a wiped slot that a VM still uses",
         [](DoctorReport& r) {
             // A copy, because kLeftDisk is const and the row above needs it with in_use false.
             LeftoverDisk used = kLeftDisk;
             used.in_use = true;
             judge_leftovers({}, {used}, r);
         },
         L::kProblem, "first the VM that uses it"},
        {"nothing left", [](DoctorReport& r) { judge_leftovers({}, {kOwnDisk}, r); }, L::kOk,
         "No VM or disk left"},
        {"the volunteer's own VM",
         [](DoctorReport& r) {
             judge_running_vms("\"kavri_ab\" {1111}\n\"My Windows\" {2222}\n", r);
         },
         L::kOk, "Your own VM 'My Windows' is running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoctorReport report;
        c.check(report);
        int found = 0;
        for (const DoctorReport::Line& line : report.lines()) {
            // Level and words must meet in the same line; a check may add other lines, which are
            // not counted.
            if (line.level == c.level && line.text.find(c.words) != std::string::npos) found++;
        }
        // Zero means the finding is missing, two that it was given twice.
        EXPECT_EQ(found, 1) << report.text();
        // Works both ways: a warning row fails if its check adds a problem anywhere, while an
        // extra warning in an ok row passes.
        EXPECT_EQ(report.has_problem(), c.level == L::kProblem) << report.text();
    }
}

TEST(Doctor, ReportIsOneLinePerFindingWithItsLevelFirst) {
    DoctorReport report;
    report.ok("fine");
    // The newline must come out as a space, or the second half would be a line without a level.
    report.warning("two\nlines");
    EXPECT_FALSE(report.has_problem());
    report.problem("bad");
    EXPECT_TRUE(report.has_problem());
    EXPECT_EQ(report.text(), "ok: fine\nwarning: two lines\nproblem: bad\n");
}

}  // namespace
