/*
 * Sorts a command's words into positionals, flags and values in one pass from left to right,
 * guided by the command's option table and the global one. The first wrong word stops the pass
 * with a message in error, and arguments then keeps what was sorted before it. Nothing is cleared
 * at the start, so the caller passes an empty Arguments.
 */
#include "cli/command_line.h"

#include "cli/suggest.h"

namespace pcxtool {

const std::vector<OptionSpec> GLOBAL_OPTIONS = {
    {"module", true},
    {"max-pixels", true},
    {"help", false},
};

namespace {

// The command's own table is searched first, so an entry there would win over a global option of
// the same name. The pointer is into one of the two tables and lasts as long as that table.
const OptionSpec* findSpec(const std::vector<OptionSpec>& specs, const std::string& name)
{
    for (const OptionSpec& option : specs)
        if (name == option.name)
            return &option;
    for (const OptionSpec& option : GLOBAL_OPTIONS)
        if (name == option.name)
            return &option;
    return nullptr;
}

// The names of the options a command takes, its own and every command's.
std::vector<std::string> optionNames(const std::vector<OptionSpec>& specs)
{
    std::vector<std::string> names;
    for (const OptionSpec& option : specs)
        names.push_back(option.name);
    for (const OptionSpec& option : GLOBAL_OPTIONS)
        names.push_back(option.name);
    return names;
}

}  // namespace

bool parseArguments(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs,
                    Arguments* arguments, std::string* error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-", an empty word and everything after "--" are positional; "-x" is refused.
        if (optionsEnded || word.size() < 3 || word.compare(0, 2, "--") != 0) {
            if (!optionsEnded && word == "--") {
                optionsEnded = true;
                continue;
            }
            if (!optionsEnded && word.size() > 1 && word[0] == '-' && word != "-") {
                *error = "unknown option " + word;
                return false;
            }
            arguments->positional.push_back(word);
            continue;
        }
        std::string name = word.substr(2);
        std::string inlineValue;
        bool hasInlineValue = false;
        // Only the first equals sign splits: --page=1=2 gives the value 1=2, and --page= gives an
        // empty value that still counts as given.
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
            hasInlineValue = true;
        }
        const OptionSpec* option = findSpec(specs, name);
        if (option == nullptr) {
            *error = "unknown option --" + name + didYouMean(name, optionNames(specs), "--", "");
            return false;
        }
        if (!option->takesValue) {
            if (hasInlineValue) {
                *error = "option --" + name + " takes no value";
                return false;
            }
            arguments->flags.insert(name);
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= words.size()) {
                *error = "option --" + name + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like, so --page --all makes "--all" the
            // page value.
            inlineValue = words[++i];
        }
        // A repeated value is refused, while a repeated flag is harmless because flags is a set.
        if (arguments->values.count(name) != 0) {
            *error = "option --" + name + " given twice";
            return false;
        }
        arguments->values[name] = inlineValue;
    }
    return true;
}


}  // namespace pcxtool
