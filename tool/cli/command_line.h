// Parsing a command's arguments: options anywhere ("--name value" or
// "--name=value"), "--" ends them, everything else is positional.
#ifndef PCXTOOL_COMMAND_LINE_H
#define PCXTOOL_COMMAND_LINE_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/whole_number.h"

namespace pcxtool {

struct OptionSpec {
    const char* name;  // without the leading "--"
    bool takesValue;
};

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool has(const std::string& name) const { return flags.count(name) != 0 || values.count(name) != 0; }
    std::string value(const std::string& name) const
    {
        auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    }
};

// The options every command takes.
extern const std::vector<OptionSpec> GLOBAL_OPTIONS;

bool parseArguments(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs,
                    Arguments* arguments, std::string* error);


}  // namespace pcxtool

#endif
