// Ctrl-C and SIGTERM in the middle of a run: every command, and runs on
// standard input and output, end by the signal with no temporary file left
// and their target as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "running_tool.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// A picture and a PCX file large enough that a run over them takes a while.
struct LargeInputs {
    std::string ppm;
    std::string pcx;
};

const LargeInputs& largeInputs()
{
    static const LargeInputs made = [] {
        LargeInputs files;
        files.ppm = ppmFile(3000, 2000, 6);
        files.pcx = scratch(".pcx");
        EXPECT_EQ(runTool("convert " + q(files.ppm) + " " + q(files.pcx)).exitCode, 0);
        return files;
    }();
    return made;
}

int64_t sizeOf(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

// Whether the process has path open.
bool hasOpen(pid_t pid, const std::string& path)
{
    for (const OpenFile& file : openFiles(pid))
        if (file.path == path)
            return true;
    return false;
}

// The bytes the files the process has open in folder, other than target,
// hold together; a file open twice counts once.
int64_t bytesOpenIn(pid_t pid, const std::string& folder, const std::string& target)
{
    int64_t total = 0;
    std::vector<ino_t> counted;
    for (const OpenFile& file : openFilesIn(pid, folder, target)) {
        struct stat status {};
        if (stat(file.fd.c_str(), &status) != 0 ||
            std::find(counted.begin(), counted.end(), status.st_ino) != counted.end())
            continue;
        counted.push_back(status.st_ino);
        total += status.st_size;
    }
    return total;
}

// A run to stop: its arguments ({TARGET}: the target in the run's own
// folder), standard input, whether standard output is the target, and how
// many files besides the target it has open in the folder once it is in
// the middle of its work (0: once it has the target open, waiting for it).
struct Interrupted {
    const char* name;
    std::string args;
    std::string input;
    bool targetIsOutput;
    int filesOpen;
    Bytes target;
    int64_t spooled = 0;  // bytes of standard input kept in the folder
};

void interrupt(const Interrupted& c, int signalNumber, const std::string& environment)
{
    SCOPED_TRACE(std::string(c.name) + " signal " + std::to_string(signalNumber) + " " + environment);
    const std::string folder = privateFolder();
    const std::string target = folder + "/target";
    fixture::writeRealFile(target, c.target);
    std::string args = c.args;
    for (size_t at = args.find("{TARGET}"); at != std::string::npos; at = args.find("{TARGET}"))
        args.replace(at, 8, q(target));
    const std::vector<std::string> names = folderNames(folder);
    // Nothing else may hold the target while the run waits for it.
    int hold = c.filesOpen == 0 ? open(target.c_str(), O_RDONLY) : -1;
    if (hold >= 0)
        flock(hold, LOCK_EX);
    const std::string streams = "TMPDIR=" + q(folder) + " " + environment;
    Running run = startTool(args, "env " + streams, c.input,
                            c.targetIsOutput ? target : std::string("/dev/null"));
    bool midway = false;
    for (int wait = 0; wait < 60000 && !midway && stillRunning(run); ++wait) {
        // In the middle of a save: its output has grown past what the
        // target held (for standard output, the temporary file it gets,
        // besides the one that keeps standard input).
        midway = c.filesOpen == 0 ? hasOpen(run.pid, target)
                                  : filesOpenIn(run.pid, folder, target) >= c.filesOpen &&
                                        bytesOpenIn(run.pid, folder, target) >
                                            static_cast<int64_t>(c.target.size()) + c.spooled;
        if (!midway)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(midway) << "the run ended before it could be stopped";
    kill(run.pid, signalNumber);
    int signalled = 0;
    EXPECT_EQ(finishTool(run, &signalled).exitCode, -1);
    EXPECT_EQ(signalled, signalNumber);
    if (hold >= 0)
        close(hold);
    EXPECT_EQ(folderNames(folder), names) << "no temporary file is left in the folder";
    EXPECT_EQ(fixture::readRealFile(target), c.target);
    std::remove(target.c_str());
    rmdir(folder.c_str());
}

TEST(ToolInterrupted, EveryCommandEndsLeavingItsTargetAsItWas)
{
    const LargeInputs& large = largeInputs();
    fixture::HeaderFields fields = fixture::headerFor(2, 1, 1, 1);
    const Bytes container = fixture::dcx({fixture::page(fields, {Bytes{0x40, 0}}),
                                          fixture::page(fields, {Bytes{0x80, 0}})});
    // An earlier extract's output, to be left as it is.
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    const Interrupted cases[] = {
        {"add", "add {TARGET} " + q(large.ppm), "/dev/null", false, 1, container},
        {"convert", "convert " + q(large.ppm) + " {TARGET} --format dcx", "/dev/null", false, 1,
         container},
        {"extract", "extract " + q(large.pcx) + " {TARGET} --format png", "/dev/null", false, 1, png},
        {"delete", "delete {TARGET} --page 1", "/dev/null", false, 0, container},
        // Standard input and output: both temporary files are open in the
        // middle of the save, and nothing has reached standard output.
        {"convert - -", "convert - -", large.ppm, true, 2, Bytes(), sizeOf(large.ppm)},
        {"extract - -", "extract - -", large.pcx, true, 2, Bytes(), sizeOf(large.pcx)},
    };
    int signalNumber = SIGINT;
    for (const Interrupted& c : cases) {
        for (const std::string& environment : {std::string(), NAMED_WORKING_FILE}) {
            interrupt(c, signalNumber, environment);
            signalNumber = signalNumber == SIGINT ? SIGTERM : SIGINT;
        }
    }
}

}  // namespace
