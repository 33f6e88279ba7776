// pcxtool's edits among other runs and other files: concurrent edits take
// turns, only regular files are replaced, and a killed edit leaves nothing
// behind. Run as a program.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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

// The smallest starting file: one page with two bytes of data. Callers rely on it giving the same
// bytes on each call, since they compare files with a fresh copy.
Bytes onePageContainer()
{
    fixture::HeaderFields fields = fixture::headerFor(2, 1, 1, 1);
    return fixture::dcx({fixture::page(fields, {Bytes{0x40, 0}})});
}

// The page the tool makes of image when it appends it to onePageContainer(),
// checked to load back as the image's pixels.
Bytes appendedPage(const std::string& image, int32_t width, int32_t height)
{
    // The container starts with one page, so the appended one is number 2 for extract and pages[1]
    // in the list below.
    std::string file = scratch(".dcx");
    fixture::writeRealFile(file, onePageContainer());
    ToolRun add = runTool("add " + q(file) + " " + q(image));
    EXPECT_EQ(add.exitCode, 0) << add.err;
    std::string back = scratch(".ppm");
    ToolRun extract = runTool("extract " + q(file) + " " + q(back) + " --page 2");
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    const Bytes source = fixture::readRealFile(image);
    const Bytes again = fixture::readRealFile(back);
    // Three bytes a pixel: a 9 x 7 image has 189. The rasters are compared from the ends of the
    // files, so the two PPM headers may differ in length; the size checks come first because
    // stepping back further than a file is long would be undefined.
    const size_t raster = static_cast<size_t>(width) * height * 3;
    EXPECT_TRUE(again.size() >= raster && source.size() >= raster &&
                std::equal(source.end() - static_cast<long>(raster), source.end(),
                           again.end() - static_cast<long>(raster)))
        << "the appended page loads as its image";
    std::vector<Bytes> pages = listedPages(fixture::readRealFile(file));
    // A wrong page count gives an empty page instead of reading past the end of the list, and the
    // caller still gets one entry per image.
    return pages.size() == 2 ? pages[1] : Bytes();
}

// How many of the rounds ended without every page: each round, `count`
// appends run at once on a one-page container (or on a name where there is
// no file yet), each must succeed, and the container must then hold the
// first page and every appended page once.
int roundsLosingPages(int rounds, int count, bool fromNothing = false)
{
    std::vector<std::string> images;
    std::vector<Bytes> expected;
    // Each image has its own width and seed (9 wide with seed 1, then 10 wide with seed 2), so a
    // lost page cannot be hidden by another one stored twice.
    for (int i = 0; i < count; ++i) {
        images.push_back(ppmFile(9 + i, 7, static_cast<uint32_t>(i + 1)));
        expected.push_back(appendedPage(images.back(), 9 + i, 7));
    }
    const Bytes start = onePageContainer();
    // A file made from nothing has no first page to keep, so two creations must give two pages,
    // while two appends to the container must give three.
    if (!fromNothing)
        expected.push_back(listedPages(start).at(0));
    // Runs that overlap may finish in any order, so the pages are compared as sorted lists.
    std::sort(expected.begin(), expected.end());
    int losing = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string file = scratch(".dcx");
        if (!fromNothing)
            fixture::writeRealFile(file, start);
        // All the runs are started before the first is waited for; finishing each one inside this
        // loop would run them one after another and test nothing.
        std::vector<Running> runs;
        for (const std::string& image : images)
            runs.push_back(startTool("add " + q(file) + " " + q(image)));
        bool allSucceeded = true;
        for (const Running& run : runs) {
            ToolRun result = finishTool(run);
            EXPECT_EQ(result.exitCode, 0) << result.err;
            // Having to wait for another run is not worth a message: standard error must stay
            // empty.
            EXPECT_EQ(result.err, "");
            allSucceeded = allSucceeded && result.exitCode == 0;
        }
        std::vector<Bytes> pages = listedPages(fixture::readRealFile(file));
        // Sorting would hide a first page that has moved, so its place is checked before. Clearing
        // the list makes the comparison below fail, as expected is not empty here.
        if (!fromNothing && !pages.empty() && pages[0] != listedPages(start).at(0))
            pages.clear();
        std::sort(pages.begin(), pages.end());
        // Equal sorted lists also rule out extra copies: a page appended twice makes the list too
        // long.
        const bool kept = pages == expected;
        // A round counts once, however many of its pages are gone or runs have failed.
        losing += kept && allSucceeded ? 0 : 1;
        std::remove(file.c_str());
    }
    return losing;
}

// The danger is two runs that both read the one-page file and each write back two pages: the later
// write would drop the other's page. That depends on timing, hence the many rounds.
TEST(ToolFileSafety, TwoConcurrentAppendsKeepEveryPage)
{
    EXPECT_EQ(roundsLosingPages(50, 2), 0) << "rounds of 50 that lost a page";
}

// Both runs may find no file under the name. The one that comes second must then append to what
// the first has made, not put its own one-page file over it.
TEST(ToolFileSafety, TwoConcurrentCreationsKeepBothPages)
{
    EXPECT_EQ(roundsLosingPages(10, 2, true), 0) << "rounds of 10 that lost a page";
}

// Runs that wait on a file another run then replaces must hold the new one.
TEST(ToolFileSafety, FourConcurrentAppendsTakeTurns)
{
    // flock holds the open file, not its name. Once the holder has renamed a new file into place,
    // a waiter gets its lock on the old one and has to notice that; with four runs this can happen
    // several times in a round, which must end with five pages.
    EXPECT_EQ(roundsLosingPages(25, 4), 0) << "rounds of 25 that lost a page";
}

// The hold another run would take: flock on the file itself.
int lockFile(const std::string& path, int operation)
{
    // Reading rights are enough for flock, even for an exclusive hold. O_CLOEXEC matters: a tool
    // started later would otherwise inherit the descriptor, and the lock would outlast the close()
    // in the test, leaving that tool waiting for itself.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(flock(fd, operation), 0) << path;
    // The caller owns the descriptor, and closing it is what gives up the lock.
    return fd;
}

TEST(ToolFileSafety, NoWaitFailsWhileAnotherRunHoldsTheFile)
{
    const std::string image = ppmFile(5, 4, 3);
    fixture::HeaderFields fields = fixture::headerFor(2, 1, 1, 1);
    // With two pages, deleting page 1 would still leave one, so that edit has no reason to fail
    // other than the lock.
    const Bytes twoPages = fixture::dcx({fixture::page(fields, {Bytes{0x40, 0}}),
                                         fixture::page(fields, {Bytes{0x80, 0}})});
    std::string file = scratch(".dcx");
    fixture::writeRealFile(file, twoPages);
    const std::string edits[] = {
        "add " + q(file) + " " + q(image) + " --no-wait",
        "add " + q(file) + " " + q(image) + " --plain --no-wait",
        "add " + q(file) + " " + q(image) + " --page 1 --insert --no-wait",
        "delete " + q(file) + " --page 1 --no-wait",
        "convert " + q(image) + " " + q(file) + " --no-wait",
    };
    // A shared lock conflicts only with a request for an exclusive one, so the LOCK_SH round shows
    // that the edits ask for an exclusive hold and do not write while others hold the file to read
    // it.
    for (int operation : {LOCK_EX, LOCK_SH}) {
        int held = lockFile(file, operation);
        for (const std::string& edit : edits) {
            ToolRun run = runTool(edit);
            EXPECT_EQ(run.exitCode, 1) << edit;
            EXPECT_TRUE(oneErrorLine(run, {file, "another pcxtool run is using it"})) << edit;
            EXPECT_EQ(fixture::readRealFile(file), twoPages) << edit;
            EXPECT_EQ(leftovers(file), 0u) << edit;
        }
        // This must come before the next round: locks taken through separate open() calls conflict
        // even within one process, so lockFile() would block for good.
        close(held);
    }
    // A new name is held through its folder while it is being made.
    const std::string folderName = privateFolder();
    const std::string fresh = folderName + "/new.dcx";
    // There is no file to lock yet, so the test takes the lock on the folder, as another run
    // creating a file there would.
    int folder = open(folderName.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    ToolRun create = runTool("add " + q(fresh) + " " + q(image) + " --no-wait");
    EXPECT_EQ(create.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(create, {fresh, "another pcxtool run is using it"}));
    EXPECT_FALSE(fixture::fileExists(fresh));
    close(folder);
    // The same command succeeds once the folder is let go, so the lock alone was the cause of the
    // refusal.
    ToolRun free = runTool("add " + q(fresh) + " " + q(image) + " --no-wait");
    EXPECT_EQ(free.exitCode, 0) << free.err;
    std::remove(fresh.c_str());
    rmdir(folderName.c_str());
}

TEST(ToolFileSafety, EditsAndReadsWaitForTheHolder)
{
    const std::string image = ppmFile(5, 4, 4);
    std::string file = scratch(".dcx");
    fixture::writeRealFile(file, onePageContainer());
    int held = lockFile(file, LOCK_EX);
    Running add = startTool("add " + q(file) + " " + q(image));
    Running info = startTool("info " + q(file));
    // Time for both runs to reach the lock. A slow machine cannot make the checks below fail
    // wrongly, since a run that has not got that far is still running too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(stillRunning(add)) << "the add waits";
    EXPECT_TRUE(stillRunning(info)) << "the info waits";
    // flock is advisory, so this plain read goes through while the lock is held.
    EXPECT_EQ(fixture::readRealFile(file), onePageContainer());
    // Either run may get the file first, so the info may see one page or two; only its success is
    // checked.
    close(held);
    ToolRun added = finishTool(add);
    ToolRun described = finishTool(info);
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(described.exitCode, 0) << described.err;
    EXPECT_EQ(listedPages(fixture::readRealFile(file)).size(), 2u);
}

TEST(ToolFileSafety, ReplacedFilesKeepTheirOwnerAndPermissions)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    const std::string image = ppmFile(5, 4, 8);
    std::string file = scratch(".dcx");
    ASSERT_EQ(runTool("add " + q(file) + " " + q(image)).exitCode, 0);
    ASSERT_EQ(chown(file.c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // Both edits put a new file in place of the old one. Made by root, it would belong to root
    // unless the tool hands on the owner, group and mode.
    for (const std::string& edit : {"add " + q(file) + " " + q(image),
                                    "convert " + q(image) + " " + q(file)}) {
        ToolRun run = runTool(edit);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 4321u) << edit;
        EXPECT_EQ(status.st_gid, 8765u) << edit;
        // The mask drops the file type but keeps the set-id and sticky bits, so none of these may
        // appear either.
        EXPECT_EQ(status.st_mode & 07777, 0640u) << edit;
    }
}

// Whether strace can run the tool here.
bool straceWorks()
{
    // Tracing a real command tells more than finding strace installed: a container may have the
    // program but forbid tracing.
    return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// The tool run under strace, the calls named (and any injection) logged to
// log. A traced process cannot check itself for leaks, so the sanitizer
// builds run it with leak checking off.
std::string traced(const std::string& log, const std::string& options)
{
    // Options already set are kept and the new one is added after a colon: "a=1" becomes
    // "a=1:detect_leaks=0", and an unset variable gives just "detect_leaks=0".
    return "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -qq -f -o " + q(log) +
           " " + options;
}

// The names of the calls a strace log shows, in order.
std::vector<std::string> loggedCalls(const std::string& log)
{
    const Bytes bytes = fixture::readRealFile(log);
    std::vector<std::string> calls;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        std::string line(bytes.begin() + static_cast<long>(at),
                         bytes.begin() + static_cast<long>(end));
        at = end + 1;
        // With -f a line may start with a process number: "1234 fsync(5) = 0" gives "fsync". Lines
        // without a parenthesis, such as those for signals, are dropped, and so are those starting
        // with "<", the second half of a call already counted from its first.
        size_t start = line.find_first_not_of("0123456789 ");
        size_t open = line.find('(');
        if (start != std::string::npos && open != std::string::npos && open > start &&
            line[start] != '<')
            calls.push_back(line.substr(start, open - start));
    }
    // The log is removed once read, so the next traced run can use the same name.
    std::remove(log.c_str());
    return calls;
}

// The data must reach the disk before the name points to it, or a power cut could leave the name
// on an incomplete file. Flushing the folder afterwards makes the new name itself last.
TEST(ToolFileSafety, EditsAreFlushedAroundTheRename)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace processes here";
    const std::string image = ppmFile(5, 4, 9);
    // The logs are compared whole, so a call of one of these kinds that no case lists, such as
    // fdatasync, fails the test too.
    const std::string calls = "-e trace=fsync,fdatasync,linkat,renameat,renameat2,rename";
    const std::string folder = privateFolder();
    const std::string file = folder + "/pages.dcx";
    // The log lies beside the folder, not in it, because the folder's names are checked below.
    const std::string log = folder + "/../strace-" + std::to_string(getpid()) + ".log";
    const std::string png = folder + "/page.png";
    struct Case {
        std::string args;
        std::vector<std::string> calls;
    };
    // The order matters, as the cases share one file: the first creates it, the next two replace
    // it, then a page is deleted, and extract reads what is left.
    const Case cases[] = {
        // A new name is linked in; the file is flushed first, the folder after.
        {"add " + q(file) + " " + q(image), {"fsync", "linkat", "fsync"}},
        // An existing file is replaced by a rename from a hidden name.
        {"add " + q(file) + " " + q(image), {"fsync", "linkat", "renameat", "fsync"}},
        {"convert " + q(image) + " " + q(image) + " " + q(file),
         {"fsync", "linkat", "renameat", "fsync"}},
        // delete rewrites the directory in place and flushes it.
        {"delete " + q(file) + " --page 1", {"fsync"}},
        // A new output is linked in, not flushed.
        {"extract " + q(file) + " " + q(png), {"linkat"}},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args, traced(log, calls));
        EXPECT_EQ(run.exitCode, 0) << c.args << ": " << run.err;
        EXPECT_EQ(loggedCalls(log), c.calls) << c.args;
    }
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"page.png", "pages.dcx"}));

    // A failing flush of the file fails the edit and leaves the file as it
    // was; one of the folder, after the rename, says that the edit is in.
    const Bytes before = fixture::readRealFile(file);
    const size_t pagesBefore = listedPages(before).size();
    // Which fsync of the run is made to fail, what the tool must say, and how many pages the file
    // must have afterwards.
    struct Fault {
        const char* when;
        const char* words;
        size_t pages;
    };
    // An append to an existing file flushes twice, as the cases above show: first the file, before
    // the rename, then the folder, after it. So the first fault adds no page and the second still
    // adds one. They run in this order, so both count from the same file.
    const Fault faults[] = {
        {"1", "cannot flush the edited file to disk: Input/output error", pagesBefore},
        {"2", "the edited file is in place, but flushing its folder to disk failed: "
              "Input/output error", pagesBefore + 1},
    };
    for (const Fault& fault : faults) {
        ToolRun run = runTool("add " + q(file) + " " + q(image),
                              traced(log, calls + " -e inject=fsync:error=EIO:when=" + fault.when));
        EXPECT_EQ(run.exitCode, 1) << fault.when;
        EXPECT_TRUE(oneErrorLine(run, {file, fault.words})) << fault.when;
        const Bytes after = fixture::readRealFile(file);
        EXPECT_EQ(listedPages(after).size(), fault.pages) << fault.when;
        if (fault.pages == pagesBefore) {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"page.png", "pages.dcx"}));
        // Called only to remove the log; its list is not needed.
        loggedCalls(log);
    }
    std::remove(file.c_str());
    std::remove(png.c_str());
    rmdir(folder.c_str());
}

// What lies at a path itself, links not followed. The defaults describe a path with nothing there,
// and linkTarget stays empty for anything but a link.
struct NodeState {
    bool present = false;
    mode_t type = 0;
    dev_t device = 0;
    std::string linkTarget;
};

NodeState nodeState(const std::string& path)
{
    NodeState state;
    struct stat status {};
    // lstat, because stat would look through a link: a link replaced by a FIFO would pass for the
    // link to one, and a dangling link for nothing at all.
    if (lstat(path.c_str(), &status) != 0)
        return state;
    state.present = true;
    state.type = status.st_mode & S_IFMT;
    state.device = status.st_rdev;
    char target[4096];
    // readlink fails on anything but a link, and it writes no terminating zero, so the length has
    // to be passed on.
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length > 0)
        state.linkTarget.assign(target, static_cast<size_t>(length));
    return state;
}

// Kinds and targets are compared, not contents: reading a FIFO that nobody writes to would block.
bool sameNode(const NodeState& a, const NodeState& b)
{
    return a.present == b.present && a.type == b.type && a.device == b.device &&
           a.linkTarget == b.linkTarget;
}

// A null device to aim at: run as root, one made here (so that a fault would
// replace only it, never the system's), otherwise /dev/null (whose folder the
// tool then cannot write anyway).
std::string nullDevice()
{
    if (geteuid() != 0)
        return "/dev/null";
    std::string node = scratch("-null.pcx");
    // If the node cannot be made, the empty name makes the caller's assertion fail; falling back
    // to the system's device as root would put that one at risk.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        return std::string();
    return node;
}

TEST(ToolFileSafety, AnOutputInAMissingFolderSaysTheFolderIsMissing)
{
    const std::string image = ppmFile(6, 3, 5);
    const std::string folder = privateFolder();
    std::string sample = folder + "/sample.pcx";
    ASSERT_EQ(runTool("add " + q(sample) + " " + q(image)).exitCode, 0);
    const std::string missing = folder + "/none";
    const std::string commands[] = {
        "convert " + q(image) + " " + q(missing + "/out.pcx"),
        "convert " + q(image) + " " + q(missing + "/out.dcx"),
        "add " + q(missing + "/out.dcx") + " " + q(image),
        "extract " + q(sample) + " " + q(missing + "/out.png"),
        "convert " + q(sample) + " " + q(missing + "/out.pgm"),
    };
    for (const std::string& command : commands) {
        ToolRun run = runTool(command);
        EXPECT_EQ(run.exitCode, 1) << command;
        // The expected name stops at "out." so that one check fits all the endings above.
        EXPECT_TRUE(oneErrorLine(run, {missing + "/out.", "the folder " + missing + " does not exist"}))
            << command;
    }
    // The missing folder must not have been created either.
    std::vector<std::string> names = folderNames(folder);
    EXPECT_EQ(names, std::vector<std::string>{"sample.pcx"}) << "nothing else is created";
}

TEST(ToolFileSafety, OnlyRegularFilesAreReplaced)
{
    const std::string image = ppmFile(6, 3, 5);
    std::string sample = scratch(".dcx");
    ASSERT_EQ(runTool("add " + q(sample) + " " + q(image)).exitCode, 0);

    std::string fifo = scratch("-fifo.pcx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string fifoLink = scratch("-fifo-link.dcx");
    ASSERT_EQ(symlink(fifo.c_str(), fifoLink.c_str()), 0);
    std::string device = nullDevice();
    ASSERT_FALSE(device.empty()) << "no null device to aim at";
    std::string deviceLink = scratch("-null-link.pcx");
    ASSERT_EQ(symlink(device.c_str(), deviceLink.c_str()), 0);
    std::string dangling = scratch("-dangling.pcx");
    // The link points to its own name with ".none" added, which is never created.
    ASSERT_EQ(symlink((dangling + ".none").c_str(), dangling.c_str()), 0);

    struct Case {
        std::string target;
        std::string words;
    };
    std::vector<Case> cases = {
        {fifo, "a FIFO, not a regular file"},
        {fifoLink, "a FIFO, not a regular file"},
        {deviceLink, "a character device, not a regular file"},
        {dangling, "a symbolic link to a missing file"},
    };
    // /dev/null itself is not aimed at directly, only through the link above.
    if (device != "/dev/null")
        cases.push_back({device, "a character device, not a regular file"});
    for (const Case& c : cases) {
        const NodeState before = nodeState(c.target);
        const std::string commands[] = {
            "convert " + q(image) + " " + q(c.target),
            "add " + q(c.target) + " " + q(image),
            "add " + q(c.target) + " " + q(image) + " --plain",
            "add " + q(c.target) + " " + q(image) + " --page 1 --insert",
            "delete " + q(c.target) + " --page 1",
        };
        for (const std::string& command : commands) {
            // Opening a FIFO can block until something opens its other end. The timeout turns such
            // a hang into a failure, as it exits with 124 and not 1.
            ToolRun run = runTool(command, "timeout 60");
            EXPECT_EQ(run.exitCode, 1) << command;
            EXPECT_TRUE(oneErrorLine(run, {c.target, c.words})) << command;
            EXPECT_TRUE(sameNode(nodeState(c.target), before)) << command;
            EXPECT_EQ(leftovers(c.target), 0u) << command;
        }
    }
    // The loop only compares before with after; this pins down that the path is still a FIFO.
    EXPECT_TRUE(sameNode(nodeState(fifo), NodeState{true, S_IFIFO, 0, ""}));
    // Extract writes a stream, and writes it into a device as into a file.
    const NodeState beforeRaw = nodeState(deviceLink);
    ToolRun raw = runTool("extract " + q(sample) + " " + q(deviceLink) + " --raw");
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_TRUE(sameNode(nodeState(deviceLink), beforeRaw));
    // nodeState() on the link says nothing of what it points to, so the device is looked at
    // separately: it must not have become a regular file.
    struct stat status {};
    ASSERT_EQ(stat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// Sends the signal to a large add while it has its working file open, and
// checks that the add ends by it, leaving the folder and the target as they
// were.
void interruptLargeAdd(int signalNumber, const std::string& environment)
{
    // Six million pixels keep the add busy long enough for the polling below to catch it at work.
    const std::string image = ppmFile(3000, 2000, 6);
    const std::string folder = privateFolder();
    const std::string file = folder + "/pages.dcx";
    fixture::writeRealFile(file, onePageContainer());
    // The same add, left alone, succeeds first and brings the file to two pages, the state the
    // stopped one must leave.
    ASSERT_EQ(runTool("add " + q(file) + " " + q(image)).exitCode, 0);
    const Bytes before = fixture::readRealFile(file);
    const std::vector<std::string> names = folderNames(folder);

    Running add = startTool("add " + q(file) + " " + q(image), environment);
    bool seen = false;
    // The signal has to arrive while the working file is open, so this polls every half
    // millisecond, for at least 30 seconds if need be, and gives up early if the add ends.
    for (int wait = 0; wait < 60000 && !seen && stillRunning(add); ++wait) {
        seen = hasWorkingFileOpen(add.pid, folder, file);
        if (!seen)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(seen) << "the add ended before it could be stopped";
    kill(add.pid, signalNumber);
    int signalled = 0;
    // The add must die by the signal itself, reported as -1 with the signal's number. A tool that
    // cleaned up and then exited with a code of its own would fail here.
    EXPECT_EQ(finishTool(add, &signalled).exitCode, -1);
    EXPECT_EQ(signalled, signalNumber);
    EXPECT_EQ(folderNames(folder), names) << "no working file is left in the folder";
    EXPECT_EQ(fixture::readRealFile(file), before);
    EXPECT_EQ(listedPages(before).size(), 2u);
    std::remove(file.c_str());
    rmdir(folder.c_str());
}

// SIGKILL cannot be caught, so no cleanup code runs. The folder stays as it was only if the
// working file has no name in it while it is being written.
TEST(ToolFileSafety, KilledAddLeavesNoWorkingFileAndTheTargetIntact)
{
    interruptLargeAdd(SIGKILL, std::string());
}

// A file with a name outlives its process, so here the tool has to remove it when a signal comes.
// SIGKILL is not in the list because it leaves no chance to do that.
TEST(ToolFileSafety, NamedWorkingFileIsRemovedOnEveryPath)
{
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        interruptLargeAdd(signalNumber, NAMED_WORKING_FILE);
    }
    // Success and failure leave no working file either.
    const std::string image = ppmFile(5, 4, 7);
    std::string file = scratch(".dcx");
    ToolRun created = runTool("add " + q(file) + " " + q(image), NAMED_WORKING_FILE);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    ToolRun appended = runTool("add " + q(file) + " " + q(image), NAMED_WORKING_FILE);
    ASSERT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_EQ(listedPages(fixture::readRealFile(file)).size(), 2u);
    const Bytes before = fixture::readRealFile(file);
    // An edit that the tool itself refuses, with no signal involved: it must leave the two pages
    // byte for byte.
    ToolRun lossy = runTool("add " + q(file) + " " + q(image) + " --depth 1", NAMED_WORKING_FILE);
    EXPECT_EQ(lossy.exitCode, 1);
    EXPECT_EQ(fixture::readRealFile(file), before);
    // One check at the end covers all three runs, since a working file left by an earlier one
    // would still be there.
    EXPECT_EQ(leftovers(file), 0u);
}

}  // namespace
