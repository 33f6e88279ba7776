// pcxtool runs in the background, for tests that signal a run in the
// middle of its work or run several at once, and what such tests look at:
// the files a run has open, a folder's names, a DCX file's listed pages.
#ifndef PCXFILTER_TESTS_TOOL_RUNNING_TOOL_H
#define PCXFILTER_TESTS_TOOL_RUNNING_TOOL_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "tool_support.h"

namespace tooltest {

// A pcxtool run in the background; the pid is the tool's own.
struct Running {
    pid_t pid = -1;
    std::string errPath;
};

// Starts "pcxtool ARGS", environment assignments first, standard input and
// output from and to the given files.
Running startTool(const std::string& args, const std::string& environment = std::string(),
                  const std::string& input = "/dev/null", const std::string& output = "/dev/null");

// The exit code (-1 when killed by a signal, whose number goes to signalled),
// and stderr.
ToolRun finishTool(const Running& run, int* signalled = nullptr);

bool stillRunning(const Running& run);

// A binary PPM of width x height pixels, the seed choosing its colours.
std::string ppmFile(int32_t width, int32_t height, uint32_t seed);

// The bytes of each page a DCX file lists, in order: from its offset to the
// next page's, the last to the end of the file.
std::vector<Bytes> listedPages(const Bytes& file);

// A new folder of this test's own.
std::string privateFolder();

// The names in a folder besides . and .., sorted.
std::vector<std::string> folderNames(const std::string& folder);

// The files the process has open: the /proc name of each descriptor (to
// stat the file by) and the path it stands for.
struct OpenFile {
    std::string fd;
    std::string path;
};
std::vector<OpenFile> openFiles(pid_t pid);
// Those in folder, other than target.
std::vector<OpenFile> openFilesIn(pid_t pid, const std::string& folder, const std::string& target);

// How many files in folder, other than the target, the process has open:
// its working and temporary files, named or not.
int filesOpenIn(pid_t pid, const std::string& folder, const std::string& target);
bool hasWorkingFileOpen(pid_t pid, const std::string& folder, const std::string& target);

// The environment under which the tool finds unnamed files refused and
// falls back to named ones.
extern const std::string NAMED_WORKING_FILE;

}  // namespace tooltest

#endif
