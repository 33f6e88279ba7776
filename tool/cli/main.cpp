// pcxtool: a command-line host for the pcxfilter module.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/suggest.h"
#include "host/processors.h"
#include "host/progress.h"

namespace {

using namespace pcxtool;

// One row of the command table: the word typed, the function that does the work and returns the
// exit code, and the options its arguments are parsed against.
struct Command {
    const char* name;
    int (*run)(const Arguments&, Context*);
    // A pointer, so the table takes only the vector's address and does not read its contents while
    // it is being built.
    const std::vector<OptionSpec>* options;
};

// A new command needs a row here to be found by findCommand and offered by commandNames. "help"
// has no row, as run handles it before the lookup.
const Command COMMANDS[] = {
    {"info", commandInfo, &INFO_OPTIONS},
    {"extract", commandExtract, &EXTRACT_OPTIONS},
    {"add", commandAdd, &ADD_OPTIONS},
    {"delete", commandDelete, &DELETE_OPTIONS},
    {"convert", commandConvert, &CONVERT_OPTIONS},
    {"move", commandMove, &MOVE_OPTIONS},
    {"compact", commandCompact, &COMPACT_OPTIONS},
};

std::vector<std::string> commandNames()
{
    // "help" is added by hand because it is not in the table, yet a mistyped "hlep" should be able
    // to find it.
    std::vector<std::string> names = {"help"};
    for (const Command& command : COMMANDS)
        names.push_back(command.name);
    return names;
}

// The short options every tool has: -h for --help, -V for --version, up to
// a "--" that ends the options.
std::vector<std::string> withLongOptions(std::vector<std::string> words)
{
    for (std::string& word : words) {
        // Words after "--" stay as typed, so a file named -h can still be given there.
        if (word == "--")
            break;
        if (word == "-h")
            word = "--help";
        else if (word == "-V")
            word = "--version";
    }
    return words;
}

const Command* findCommand(const std::string& name)
{
    // An exact match; null tells run to report an unknown command.
    for (const Command& command : COMMANDS)
        if (name == command.name)
            return &command;
    return nullptr;
}

// Applies --module, --max-pixels and (taken by the commands that write PNG)
// --compression; false with a message when a value is wrong.
bool applyGlobalOptions(const Arguments& arguments, Context* context, std::string* error)
{
    // Called twice by run, first for the options before the command, then for those after it. An
    // absent option leaves the context alone, so a value given after the command replaces one
    // given before it.
    if (arguments.has("module")) {
        context->modulePath = arguments.value("module");
        if (context->modulePath.empty()) {
            *error = "--module needs a path";
            return false;
        }
    }
    if (arguments.has("max-pixels")) {
        int64_t limit = 0;
        // The upper bound leaves room to multiply the limit by 4 without overflowing 64 bits.
        if (!parseInteger(arguments.value("max-pixels"), 1, INT64_MAX / 4, &limit)) {
            *error = "--max-pixels must be a whole number of pixels, 1 or more";
            return false;
        }
        context->maxPixels = limit;
    }
    if (arguments.has("compression")) {
        int64_t level = 0;
        if (!parseInteger(arguments.value("compression"), 0, 9, &level)) {
            *error = "--compression takes zlib's level, 0 (none) to 9 (smallest)";
            return false;
        }
        context->png.compression = static_cast<int32_t>(level);
    }
    return true;
}

int run(const std::vector<std::string>& given)
{
    const std::vector<std::string> words = withLongOptions(given);
    // Global options may come before the command.
    size_t at = 0;
    std::vector<std::string> leading;
    // Collects the words up to the first that does not start with "--"; that word is taken as the
    // command.
    while (at < words.size() && words[at].compare(0, 2, "--") == 0) {
        leading.push_back(words[at]);
        // These two take the next word as their value. Without this, PATH in "--module PATH info"
        // would be taken for the command.
        bool takesValue = words[at] == "--module" || words[at] == "--max-pixels";
        ++at;
        if (takesValue && at < words.size())
            leading.push_back(words[at++]);
    }
    Arguments global;
    std::string error;
    if (!parseArguments(leading, {{"version", false}}, &global, &error))
        return usageError("", error);
    // Tested before the command is looked for, so --version works alone.
    if (global.has("version")) {
        std::printf("pcxtool %s\n", PCXTOOL_VERSION);
        return EXIT_OK;
    }
    // Three cases meet here: "help convert" prints that command's text, "help" or --help alone the
    // tool's, and no words at all is a usage error. "help" with an unknown name also ends in the
    // tool's text. "--help convert" does not come here, but is answered after the command's
    // options are parsed.
    if (at >= words.size() || words[at] == "help") {
        bool asked = global.has("help") || (at < words.size() && words[at] == "help");
        if (asked && at + 1 < words.size() && *commandHelp(words[at + 1]) != '\0') {
            std::fputs(commandHelp(words[at + 1]), stdout);
            return EXIT_OK;
        }
        if (!asked)
            return usageError("", "no command given");
        std::fputs(toolHelp(), stdout);
        return EXIT_OK;
    }
    const Command* command = findCommand(words[at]);
    if (command == nullptr)
        return usageError("", "unknown command '" + words[at] + "'" +
                                  didYouMean(words[at], commandNames(), "'", "'"));
    std::vector<std::string> rest(words.begin() + static_cast<long>(at) + 1, words.end());
    Arguments arguments;
    if (!parseArguments(rest, *command->options, &arguments, &error))
        return usageError(command->name, error);
    // Parsing comes first, so a wrong option is reported even when --help is given too.
    if (arguments.has("help") || global.has("help")) {
        std::fputs(commandHelp(command->name), stdout);
        return EXIT_OK;
    }
    Context context;
    context.progress = progressWanted();
    context.png.threads = processorsForRun();
    if (!applyGlobalOptions(global, &context, &error) ||
        !applyGlobalOptions(arguments, &context, &error))
        return usageError(command->name, error);
    // Has to follow both passes over the options, which may change maxPixels, and come before the
    // command runs.
    allowBitmapsFor(context.maxPixels);
    int code = command->run(arguments, &context);
    // The exit code is kept in a variable so that the holds are released and the host closed after
    // a failed command too.
    releaseHolds(&context.holds);
    if (context.hostReady)
        hostClose(&context.host);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    return run(words);
}
