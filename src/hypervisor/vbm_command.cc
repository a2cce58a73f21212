/*
 * Builds a command in three forms at once: the plain text, the shell-escaped replay line and the
 * argument list. Each append extends all three. An argument stays open in open_word_ until a blank
 * ends it, so pieces without a blank between them join: "512" and then "K " give 512K.
 */
#include "hypervisor/vbm_command.h"

#include <assert.h>

namespace hc {
namespace {

const char kProgram[] = "VBoxManage -q ";

// Inside double quotation marks a POSIX shell still gives meaning to these.
bool special_in_double_quotes(char c) {
    return c == '"' || c == '\\' || c == '$' || c == '`';
}

bool plain_for_shell(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == ',' || c == '+' ||
           c == '@' || c == '%';
}

}  // namespace

void VbmCommand::end_word() {
    // Without an open word nothing is pushed, so repeated blanks make no empty arguments. An empty
    // value still counts, because word_open_ is set for it.
    if (!word_open_) return;
    args_.push_back(open_word_);
    open_word_.clear();
    word_open_ = false;
}

VbmCommand& VbmCommand::words(const std::string& literal) {
    for (char c : literal) {
        assert(c != '"' && c != '\'');
        if (c == ' ') {
            end_word();
        } else {
            open_word_ += c;
            word_open_ = true;
        }
    }
    text_ += literal;
    replay_ += literal;
    return *this;
}

VbmCommand& VbmCommand::quoted_value(const std::string& value, bool blank_after) {
    open_word_ += value;
    word_open_ = true;
    text_ += '"';
    text_ += value;
    text_ += '"';
    replay_ += '"';
    for (char c : value) {
        if (special_in_double_quotes(c)) replay_ += '\\';
        replay_ += c;
    }
    replay_ += '"';
    if (blank_after) {
        end_word();
        text_ += ' ';
        replay_ += ' ';
    }
    return *this;
}

VbmCommand& VbmCommand::bare(const std::string& value) {
    open_word_ += value;
    word_open_ = true;
    text_ += value;
    // An empty value is not plain: without '' the shell would drop the argument.
    bool plain = !value.empty();
    for (char c : value) plain = plain && plain_for_shell(c);
    if (plain) {
        replay_ += value;
    } else {
        replay_ += '\'';
        for (char c : value) {
            if (c == '\'') {
                // Single quotes allow no escape inside, so the quoting is closed, an escaped quote
                // added and the quoting reopened.
                replay_ += "'\\''";
            } else {
                replay_ += c;
            }
        }
        replay_ += '\'';
    }
    return *this;
}

void VbmCommand::add_program() {
    if (has_program_) return;
    has_program_ = true;
    text_.insert(0, kProgram);
    replay_.insert(0, kProgram);
    args_.insert(args_.begin(), {"VBoxManage", "-q"});
}

std::vector<std::string> VbmCommand::argv() const {
    std::vector<std::string> out = args_;
    // The last word may have had no blank after it. It is added to the copy only, so later appends
    // can still extend it.
    if (word_open_) out.push_back(open_word_);
    return out;
}

VbmCommand vm_command(const std::string& subcommand, const std::string& vm_name) {
    VbmCommand command(subcommand + " ");
    command.quoted(vm_name);
    return command;
}

}  // namespace hc
