/*
 * Splits a command line into named options and positional words, checked against the list of
 * options each command passes in. Errors are thrown as SyntaxError, so callers see either a
 * complete result or none.
 */
#include "args.h"

#include "output.h"
#include "util.h"

namespace standin {

bool ParsedOptions::has(const std::string& name) const {
    for (const auto& kv : list)
        if (kv.first == name) return true;
    return false;
}

// The loop does not stop at the first match, so a repeated option yields its last value.
std::string ParsedOptions::get(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& kv : list)
        if (kv.first == name) value = kv.second;
    return value;
}

ParsedOptions parse_options(const std::vector<std::string>& args, size_t start,
                            const std::vector<OptionSpec>& specs) {
    ParsedOptions parsed;
    for (size_t i = start; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Empty text, a lone "-" and words such as "-1" are positional, so negative numbers are
        // not taken for options.
        if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) {
            parsed.positional.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool inline_value = false;
        // Split at the first "=", so "--opt=a=b" gives the value "a=b".
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        // The old single-dash spellings ("-type") still work.
        if (name[1] != '-') name = "-" + name;
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : specs)
            if (name == s.name || (s.alias != nullptr && name == s.alias)) option = &s;
        if (option == nullptr) throw SyntaxError{"Unknown option: " + arg};
        if (option->has_value && !inline_value) {
            if (i + 1 >= args.size())
                throw SyntaxError{strformat("Option %s requires an argument", option->name)};
            // Taken as it is, even when it begins with "-" or is empty.
            value = args[++i];
        } else if (!option->has_value && inline_value) {
            throw SyntaxError{strformat("Option %s takes no argument", option->name)};
        }
        // Stored under the main name whatever spelling matched, so lookups need just that one.
        parsed.list.emplace_back(option->name, value);
    }
    return parsed;
}

// The reference points into `args` and is valid only as long as that vector is unchanged.
const std::string& arg_at(const std::vector<std::string>& args, size_t index, const char* what) {
    if (index >= args.size()) throw SyntaxError{strformat("Missing %s", what)};
    return args[index];
}

}  // namespace standin
