// One VBoxManage command, built once and used three ways: the argument
// vector that is spawned (no shell ever sees it), the command text that the
// task log and vbox_trace.txt show, and the shell-safe line that
// vbox_replay.txt keeps.
//
// Operations append literal words and values in the order of the command:
//
//   VbmCommand cmd("showvminfo ");
//   cmd.quoted(vm_name).words("--machinereadable ");
//   // text():  showvminfo "my vm" --machinereadable     (trailing blank kept)
//   // argv():  {"showvminfo", "my vm", "--machinereadable"}
//
// A value is always exactly one argument, whatever it holds: quotes, "$(...)",
// backquotes and blanks reach VBoxManage unchanged.
#ifndef HC_HYPERVISOR_VBM_COMMAND_H
#define HC_HYPERVISOR_VBM_COMMAND_H

#include <string>
#include <vector>

namespace hc {

class VbmCommand {
  public:
    VbmCommand() = default;
    // Same as words(literal).
    explicit VbmCommand(const std::string& literal) { words(literal); }

    // Program text: blanks separate arguments and are kept in the text as
    // written. It must not hold quotation marks (values go through quoted()).
    VbmCommand& words(const std::string& literal);

    // A value in double quotation marks followed by one blank, as one
    // argument. An empty value is an empty argument.
    VbmCommand& quoted(const std::string& value) { return quoted_value(value, true); }
    // The same without the blank after the closing quotation mark.
    VbmCommand& quoted_end(const std::string& value) { return quoted_value(value, false); }

    // A value written without quotation marks, as one argument (the replay
    // line still quotes it for the shell).
    VbmCommand& bare(const std::string& value);

    // Puts "VBoxManage -q " in front; doing it again changes nothing.
    void add_program();
    bool has_program() const { return has_program_; }

    // The command as one text: the exact concatenation of what was appended.
    const std::string& text() const { return text_; }
    // The same line with every value escaped so that a POSIX shell reading
    // it runs this command and nothing else.
    const std::string& replay_text() const { return replay_; }
    // The arguments to spawn; argv()[0] is "VBoxManage" after add_program().
    std::vector<std::string> argv() const;

  private:
    VbmCommand& quoted_value(const std::string& value, bool blank_after);
    void end_word();

    std::string text_;
    std::string replay_;
    std::vector<std::string> args_;
    std::string open_word_;
    bool word_open_ = false;
    bool has_program_ = false;
};

// "SUBCOMMAND " + the quoted VM name and its blank: the start of a command
// addressed to one VM, such as `controlvm "kavri_x" pause`.
VbmCommand vm_command(const std::string& subcommand, const std::string& vm_name);

}  // namespace hc

#endif
