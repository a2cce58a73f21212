// The stand-in in another language: what VirtualBox translates, and what it
// never does.
#include <gtest/gtest.h>

#include <string>

#include "standin_harness.h"

namespace standin_test {
namespace {

// Compares byte for byte, so a text passes only in the exact spelling given, padding spaces and
// letter case included.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One Sandbox serves all the cases: the language is stored once, and every later call has to find
// it again. The version is 7.1.4 so that the extension-pack listing is expected in Russian too.
TEST(Language, RussianTranslatesLabelsAndMessagesButNeverTheMachineReadable) {
    Sandbox box;
    box.faults("version 7.1.4r165100\nextpack 7.1\n");
    box.ok({"setproperty", "language", "ru_RU"});
    EXPECT_TRUE(has(box.ok({"list", "systemproperties"}), "Язык пользователя:"));
    std::string disk = box.guest("disk.vdi", "idle\n");
    box.make_vm("vm", disk);
    struct {
        std::vector<std::string> args;
        std::vector<std::string> present, absent;
    } cases[] = {
        {{"list", "hostinfo"}, {"Число процессоров: ", " МБайт\n"}, {"Processor count:"}},
        {{"list", "bridgedifs"}, {"Имя:", "Статус:          Включен"}, {"Name:            eth0"}},
        {{"list", "extpacks"},
         {"Пакет № 0:   Oracle VirtualBox Extension Pack", "VRDE модуль:", "Годный:         true"},
         {"Usable:"}},
        {{"showhdinfo", disk},
         {"UUID:", "Тип:", "нормальный (базовый)", "Расположение:"},
         {"Type:"}},
        {{"showvminfo", "vm"}, {"Имя:", "Состояние:", "выключена (since"}, {"State:"}},
        {{"showvminfo", "vm", "--machinereadable"},
         {"name=\"vm\"", "VMState=\"poweroff\""},
         {"Имя"}},
        {{"snapshot", "vm", "list"}, {"У этой машины нет снимков"}, {"snapshots"}},
        {{"showvminfo", "nothere"},
         {"VBoxManage: error: Невозможно найти зарегистрированную машину с именем 'nothere'",
          "Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)", "Context: \"FindMachine("},
         {"Could not find"}},
    };
    // Uses run and not ok, because the last case asks for a machine that does not exist. The
    // absent texts catch a listing in which the English stands beside the Russian.
    for (const auto& c : cases) {
        std::string output = box.run(c.args).output;
        // Reads args[0] and args[1], so a case needs at least two arguments.
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + ":\n" + output);
        for (const std::string& p : c.present) EXPECT_TRUE(has(output, p)) << p;
        for (const std::string& a : c.absent) EXPECT_FALSE(has(output, a)) << a;
    }
    // Comes after the loop, because one of the cases expects a machine without snapshots.
    box.ok({"snapshot", "vm", "take", "first"});
    std::string tree = box.ok({"snapshot", "vm", "list"});
    EXPECT_TRUE(has(tree, "   Имя: first (UUID: ")) << tree;
}

// Messages and labels are checked apart, since Turkish changes the first and leaves the second in
// English.
TEST(Language, TurkishAndOlderVersionsAndTheServicesLocale) {
    struct {
        const char* name;
        std::string faults;
        std::string setting;  // stored by setproperty; "" for none
        std::vector<std::string> env;
        const char* not_found;  // the start of the not-found message
        bool labels_russian;
        bool extpacks_russian;
    } cases[] = {
        {"Turkish: only the service's messages", "", "tr", {}, "'x' adlı kayıtlı", false, false},
        {"the service's locale",
         "",
         "",
         {"HC_STANDIN_SVC_LANG=ru_RU.UTF-8"},
         "Невозможно найти",
         true,
         false},
        {"a setting forgotten: the locale again",
         "",
         "default",
         {"HC_STANDIN_SVC_LANG=tr_TR"},
         "'x' adlı kayıtlı",
         false,
         false},
        {"the stored setting over the locale",
         "",
         "ru",
         {"HC_STANDIN_SVC_LANG=tr_TR"},
         "Невозможно найти",
         true,
         false},
        {"6.1 translates nothing",
         "version 6.1.50r161033\n",
         "ru",
         {},
         "Could not find",
         false,
         false},
        {"the extension packs from 7.1.4",
         "version 7.1.4r165100\n",
         "ru",
         {},
         "Невозможно найти",
         true,
         true},
        {"the task's own locale does not count",
         "",
         "",
         {"LANG=ru_RU.UTF-8", "LC_ALL=ru_RU.UTF-8"},
         "Could not find",
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Sandbox for each case keeps a stored language from reaching the next one.
        Sandbox box;
        box.faults(c.faults);
        // An empty setting sends no command at all. "default" is sent, and must put the locale
        // back in charge.
        if (!c.setting.empty()) box.ok({"setproperty", "language", c.setting});
        // No machine is ever made here, so this call fails in every case and shows the language of
        // the messages.
        Result missing = box.run_in_locale(c.env, {"showvminfo", "x"});
        EXPECT_TRUE(has(missing.output, std::string("VBoxManage: error: ") + c.not_found))
            << missing.output;
        // Compares the search result with the flag, so that Russian labels where none belong fail
        // the test as well as missing ones.
        EXPECT_EQ(has(box.run_in_locale(c.env, {"list", "hostinfo"}).output, "Число процессоров"),
                  c.labels_russian);
        // Needs a flag of its own: a case may expect Russian labels and still an English listing
        // here, as the stored "ru" without a version line does.
        EXPECT_EQ(has(box.run_in_locale(c.env, {"list", "extpacks"}).output, "Пакет №"),
                  c.extpacks_russian);
    }
}

}  // namespace
}  // namespace standin_test
