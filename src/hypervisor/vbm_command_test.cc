/*
 * Checks that the three forms of a command stay in step. A table builds commands from literal
 * words, quoted values and bare values, then compares the text, the argument list and the replay
 * line of each. A second test covers the program prefix. The text and the replay line differ only
 * where a value needs escaping or quoting for a shell.
 */
#include "hypervisor/vbm_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using hc::VbmCommand;
using hc::vm_command;

namespace {

struct BuildCase {
    const char* name;
    // The chained calls return a reference to a temporary, so the case keeps a copy of the
    // finished command.
    VbmCommand command;
    std::string text;
    std::vector<std::string> argv;
    std::string replay;
};

TEST(VbmCommand, TextArgvAndReplayAgree) {
    // Holds all four characters that keep a meaning inside double quotes: the quote, the dollar
    // sign, the backquote and the backslash. The last two characters are a real backslash and an
    // n, not a line break. The replay line gains five backslashes, two of them for the pair of
    // backquotes, while the text and the argument stay as given.
    const std::string evil = "a\"b $(touch x) `id` \\n";
    BuildCase cases[] = {
        {"trailing blanks kept",
         VbmCommand("list hostinfo "),
         "list hostinfo ",
         {"list", "hostinfo"},
         "list hostinfo "},
        {"quoted value with blanks",
         VbmCommand("showvminfo ").quoted("my vm").words("--machinereadable "),
         "showvminfo \"my vm\" --machinereadable ",
         {"showvminfo", "my vm", "--machinereadable"},
         "showvminfo \"my vm\" --machinereadable "},
        {"command addressed to a VM",
         vm_command("sharedfolder add", "my vm").words("--name ").quoted("shared"),
         "sharedfolder add \"my vm\" --name \"shared\" ",
         {"sharedfolder", "add", "my vm", "--name", "shared"},
         "sharedfolder add \"my vm\" --name \"shared\" "},
        {"empty value is an empty argument",
         VbmCommand("storageattach ")
             .quoted("vm")
             .words("--setuuid ")
             .quoted("")
             .words("--medium none "),
         "storageattach \"vm\" --setuuid \"\" --medium none ",
         {"storageattach", "vm", "--setuuid", "", "--medium", "none"},
         "storageattach \"vm\" --setuuid \"\" --medium none "},
        {"number pieces join one word",
         VbmCommand("bandwidthctl ").quoted("vm").words("--limit ").words("512").words("K "),
         "bandwidthctl \"vm\" --limit 512K ",
         {"bandwidthctl", "vm", "--limit", "512K"},
         "bandwidthctl \"vm\" --limit 512K "},
        {"closing quote without blank",
         VbmCommand("sharedfolder add ").quoted("vm").words("--hostpath ").quoted_end("/s/shared"),
         "sharedfolder add \"vm\" --hostpath \"/s/shared\"",
         {"sharedfolder", "add", "vm", "--hostpath", "/s/shared"},
         "sharedfolder add \"vm\" --hostpath \"/s/shared\""},
        {"shell characters stay one argument, escaped only for replay",
         VbmCommand("startvm ").quoted(evil),
         "startvm \"" + evil + "\" ",
         {"startvm", evil},
         "startvm \"a\\\"b \\$(touch x) \\`id\\` \\\\n\" "},
        {"bare value is quoted for the shell only",
         VbmCommand("X --startvm ").bare("it's $HOME").words(" --vrde config"),
         "X --startvm it's $HOME --vrde config",
         {"X", "--startvm", "it's $HOME", "--vrde", "config"},
         "X --startvm 'it'\\''s $HOME' --vrde config"},
    };
    for (BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.command.text(), c.text);
        EXPECT_EQ(c.command.argv(), c.argv);
        EXPECT_EQ(c.command.replay_text(), c.replay);
    }
}

TEST(VbmCommand, ProgramPrefixIsAddedOnce) {
    VbmCommand cmd("snapshot ");
    cmd.quoted("vm").words("list ");
    // The prefix is added after the words, so it has to go in front of what is already there, in
    // all three forms. The second call must leave them alone, or the arguments would begin with
    // VBoxManage twice.
    cmd.add_program();
    cmd.add_program();
    EXPECT_EQ(cmd.text(), "VBoxManage -q snapshot \"vm\" list ");
    EXPECT_EQ(cmd.replay_text(), "VBoxManage -q snapshot \"vm\" list ");
    EXPECT_EQ(cmd.argv(), (std::vector<std::string>{"VBoxManage", "-q", "snapshot", "vm", "list"}));
}

}  // namespace
