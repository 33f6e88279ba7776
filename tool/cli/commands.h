// The tool's commands. Each takes the words after its name and returns the
// process exit code.
#ifndef PCXTOOL_COMMANDS_H
#define PCXTOOL_COMMANDS_H

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host/tasks.h"

namespace pcxtool {

int commandInfo(const Arguments& arguments, Context* context);
int commandExtract(const Arguments& arguments, Context* context);
int commandAdd(const Arguments& arguments, Context* context);
int commandDelete(const Arguments& arguments, Context* context);
int commandConvert(const Arguments& arguments, Context* context);

// How the command waits for another run that holds its file: an edit with
// --no-wait does not; a terminal is told that it waits.
HoldWait holdWait(const Arguments& arguments, const Context& context);

// The options of each command besides the global ones.
extern const std::vector<OptionSpec> INFO_OPTIONS;
extern const std::vector<OptionSpec> EXTRACT_OPTIONS;
extern const std::vector<OptionSpec> ADD_OPTIONS;
extern const std::vector<OptionSpec> DELETE_OPTIONS;
extern const std::vector<OptionSpec> CONVERT_OPTIONS;

// Help texts: the tool's, and each command's (empty for an unknown name).
const char* toolHelp();
const char* commandHelp(const std::string& command);

}  // namespace pcxtool

#endif
