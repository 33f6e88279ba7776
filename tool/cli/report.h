// What a run says on stderr: a failure, a misuse of the command line, a
// notice of what a command did besides its work, and progress over several
// pages. Every message of the tool is printed here, by the commands.
#ifndef PCXTOOL_CLI_REPORT_H
#define PCXTOOL_CLI_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcxtool {

// "pcxtool: message" on stderr; returns EXIT_FAILED.
int fail(const std::string& message);
// "pcxtool COMMAND: message (see ...)" on stderr; returns EXIT_USAGE.
int usageError(const std::string& command, const std::string& message);
// "pcxtool: message" on stderr for what a command did besides its work.
void notice(const std::string& message);

// "page 2", "pages 2 and 5", "pages 2, 5 and 7", for messages.
std::string pageList(const std::vector<int32_t>& pages);

// A progress line on stderr for work over several pages, only when stderr
// is a terminal.
struct Progress {
    bool enabled = false;
    int32_t total = 0;
    bool shown = false;
};
void progressStep(Progress* progress, const std::string& what, int32_t index);
void progressDone(Progress* progress);

}  // namespace pcxtool

#endif
