/*
 * Formats what the tool prints on stderr. fail and usageError also return the exit code, so a
 * caller can report and leave in one statement. A Progress goes through progressStep for each page
 * and then progressDone, which ends the line.
 */
#include "cli/report.h"

#include <cstdio>

#include "files/standard_streams.h"
#include "host/context.h"

namespace pcxtool {

int fail(const std::string& message)
{
    std::fprintf(stderr, "pcxtool: %s\n", shownNames(message).c_str());
    return EXIT_FAILED;
}

int usageError(const std::string& command, const std::string& message)
{
    std::string prefix = command.empty() ? "pcxtool" : "pcxtool " + command;
    std::fprintf(stderr, "%s: %s (see '%s --help')\n", prefix.c_str(), shownNames(message).c_str(),
                 prefix.c_str());
    return EXIT_USAGE;
}

void notice(const std::string& message)
{
    std::fprintf(stderr, "pcxtool: %s\n", shownNames(message).c_str());
}

std::string pageList(const std::vector<int32_t>& pages)
{
    std::string text = pages.size() == 1 ? "page " : "pages ";
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0)
            text += i + 1 == pages.size() ? " and " : ", ";
        text += std::to_string(pages[i]);
    }
    return text;
}

void progressStep(Progress* progress, const std::string& what, int32_t index)
{
    if (!progress->enabled || progress->total < 2)
        return;
    // The carriage return makes each step overwrite the one before, so no newline is written until
    // progressDone.
    std::fprintf(stderr, "\rpcxtool: %s %d of %d", what.c_str(), index, progress->total);
    std::fflush(stderr);
    progress->shown = true;
}

void progressDone(Progress* progress)
{
    // Nothing is printed when no step was shown, and clearing shown makes a second call harmless.
    if (progress->shown)
        std::fputs("\n", stderr);
    progress->shown = false;
}

}  // namespace pcxtool
