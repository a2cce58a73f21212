// Option parsing in VBoxManage's syntax: "--opt value" or "--opt=value",
// positional words in between.
#ifndef HC_TOOLS_VBOXMANAGE_ARGS_H
#define HC_TOOLS_VBOXMANAGE_ARGS_H

#include <string>
#include <utility>
#include <vector>

namespace standin {

struct OptionSpec {
    const char* name;
    bool has_value;
    const char* alias;  // another spelling of the same option, or nullptr
};

struct ParsedOptions {
    std::vector<std::pair<std::string, std::string>> list;  // in command-line order
    std::vector<std::string> positional;

    bool has(const std::string& name) const;
    // The last value given for the option.
    std::string get(const std::string& name, const std::string& fallback = "") const;
};

// Parses args[start..]; throws SyntaxError for an unknown option or a
// missing value.
ParsedOptions parse_options(const std::vector<std::string>& args, size_t start,
                            const std::vector<OptionSpec>& specs);

// The argument at `index`, or a SyntaxError naming what is missing.
const std::string& arg_at(const std::vector<std::string>& args, size_t index, const char* what);

}  // namespace standin

#endif
