/*
 * Runs the tool as a child of the test process and looks at it while it works. startTool forks and
 * returns a pid with the path of a stderr file; finishTool waits for that pid, reads the file and
 * deletes it, so a run is finished once. Between the two, the /proc helpers, each built on the one
 * before, tell which files the child holds open. The rest makes pictures and folders for tests and
 * cuts a container into its pages.
 */
#include "running_tool.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tooltest {

Running startTool(const std::string& args, const std::string& environment,
                  const std::string& input, const std::string& output)
{
    Running run;
    run.errPath = scratch(".err");
    // exec makes the tool take over the shell's pid, so signals sent to run.pid reach it. The word
    // after exec is taken as the command, so assignments have to come through env; they stay
    // unquoted for the shell to expand.
    const std::string command = "exec " + environment + (environment.empty() ? "" : " ") +
                                q(PCXTOOL_PATH) + " " + args + " >" + q(output) + " 2>" +
                                q(run.errPath) + " <" + q(input);
    run.pid = fork();
    if (run.pid == 0) {
        // Signals the test was started ignoring reach the tool as they would
        // from a terminal.
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
            signal(signalNumber, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // _exit skips the exit handlers and buffered output the child inherited from the test.
        _exit(127);
    }
    return run;
}

ToolRun finishTool(const Running& run, int* signalled)
{
    int status = 0;
    ToolRun result;
    // The pid is compared because a failed wait leaves status 0, which would pass for a clean
    // exit.
    if (waitpid(run.pid, &status, 0) == run.pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (signalled != nullptr)
        *signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    Bytes err = fixture::readRealFile(run.errPath);
    result.err.assign(err.begin(), err.end());
    std::remove(run.errPath.c_str());
    return result;
}

bool stillRunning(const Running& run)
{
    int status = 0;
    // 0 means the child has not ended. A call that finds it ended collects its status, which
    // finishTool can then no longer get.
    return waitpid(run.pid, &status, WNOHANG) == 0;
}

std::string ppmFile(int32_t width, int32_t height, uint32_t seed)
{
    Bytes raster(static_cast<size_t>(width) * height * 3);
    // A linear congruential generator, wrapping at 32 bits; bits 16 to 23 are used because the low
    // ones repeat after short periods.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : raster) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    const std::string header =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    return written(netpbmFile(header, raster), ".ppm");
}

std::vector<Bytes> listedPages(const Bytes& file)
{
    const std::vector<uint32_t> offsets = fixture::directoryOffsets(file);
    std::vector<Bytes> pages;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Offsets have to rise and stay within the file; otherwise the result is empty.
        const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : file.size();
        if (offsets[i] > end || end > file.size())
            return {};
        pages.emplace_back(file.begin() + offsets[i], file.begin() + static_cast<long>(end));
    }
    return pages;
}

std::string privateFolder()
{
    std::string pattern = scratch("-folder-XXXXXX");
    // mkdtemp writes the name over the X's, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    EXPECT_NE(mkdtemp(name.data()), nullptr) << pattern;
    return name.data();
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<OpenFile> openFiles(pid_t pid)
{
    std::vector<OpenFile> files;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr)
        return files;
    while (dirent* entry = readdir(dir)) {
        const std::string fd = fds + "/" + entry->d_name;
        char link[4096];
        // readlink adds no terminator, hence the length. It fails on . and .., which are not
        // links, so they drop out here.
        ssize_t length = readlink(fd.c_str(), link, sizeof link);
        if (length > 0)
            files.push_back({fd, std::string(link, static_cast<size_t>(length))});
    }
    closedir(dir);
    return files;
}

std::vector<OpenFile> openFilesIn(pid_t pid, const std::string& folder, const std::string& target)
{
    std::vector<OpenFile> inFolder;
    // The slash keeps /tmp/ab from counting as inside /tmp/a.
    for (const OpenFile& file : openFiles(pid))
        if (file.path.compare(0, folder.size() + 1, folder + "/") == 0 && file.path != target)
            inFolder.push_back(file);
    return inFolder;
}

int filesOpenIn(pid_t pid, const std::string& folder, const std::string& target)
{
    return static_cast<int>(openFilesIn(pid, folder, target).size());
}

bool hasWorkingFileOpen(pid_t pid, const std::string& folder, const std::string& target)
{
    return filesOpenIn(pid, folder, target) > 0;
}

// The :+ form adds the caller's options and a colon only when there are some. The option added
// lets an ASan build start although another library is preloaded ahead of its runtime.
const std::string NAMED_WORKING_FILE =
    "env ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "
    "LD_PRELOAD=" + q(NO_TMPFILE_PRELOAD);

}  // namespace tooltest
