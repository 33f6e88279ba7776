// Page placement, one table of fixtures: each runs a save's file sequence
// (placement, the page's bytes at the handle, the directory commit, close)
// on a memory file and checks the bytes of the whole file afterwards, the
// writes in their order, the open mode and the page options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcx/dcx_place.h"
#include "filter/result_codes.h"
#include "fixtures.h"

namespace {

using fixture::Bytes;

constexpr uint32_t PAGE_BYTES = 300;
// Start value for the mode read from the log. It stays when the log holds no open, and no row
// expects it, so a save that opens nothing fails the check.
constexpr int32_t NO_OPEN = -1;
constexpr int32_t MODE_CREATE = 0x102;
constexpr int32_t MODE_EXISTING = 2;
// Nonzero so that a change to slot 1023 shows: replacing one of 1023 pages must write it back as
// read, while an append to 1022 pages must put the terminating 0 over it.
constexpr uint32_t NEVER_EXAMINED = 0x12345678u;

// Bytes of a given length in a pattern that differs per seed and position.
Bytes patterned(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    // i * 7 alone repeats every 256 bytes, so data moved by a multiple of 256 would look right.
    // The i / 251 term breaks that: with seed 1, byte 0 is 1 and byte 256 is 2.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + seed + i / 251) & 0xFF);
    return bytes;
}

// A PCX page that the info operation accepts (one 8-bit pixel), padded to length.
Bytes pcxPage(size_t length, uint8_t seed)
{
    Bytes bytes = fixture::header(fixture::headerFor(1, 1, 8, 1));
    // length must not be below the header's size: the subtraction is unsigned and a shorter length
    // would wrap to a huge one. The shortest page in use has 200 bytes.
    Bytes rest = patterned(length - bytes.size(), seed);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// The bytes each run saves and the final check expects. The seed differs from those of all the
// fixtures, so old content left where the page belongs is noticed.
Bytes savedPage()
{
    return patterned(PAGE_BYTES, 0x5A);
}

Bytes plainFile5000() { return pcxPage(5000, 1); }
// Long enough for a move by 4100 to take three pieces of at most 32768 bytes: 37232 to 41332, 4464
// to 8564, then 0 to 4100. Source and target overlap, so working upwards would fail: the first
// piece would land on 4100 to 36868, over bytes not yet read.
Bytes plainFile70000() { return pcxPage(70000, 2); }
// Has no PCX header. The scripted reply reports format 7 with 3 pages, yet the whole file becomes
// a single slot at 4100, and the new page goes to 4100 + 3000 = 7100.
Bytes otherKind3000() { return patterned(3000, 3); }

// Slots 4100, 4300, 4600 in a file of 4800 bytes.
Bytes container4800()
{
    // The magic and 1024 slots of 4 bytes take 4100 bytes, so pages of 200, 300 and 200 bytes
    // start at 4100, 4300 and 4600 and end at 4800. Slots and page lengths must change together. A
    // save needs no move here: its page goes to 4800.
    Bytes bytes = fixture::directory({4100, 4300, 4600});
    for (Bytes page : {pcxPage(200, 4), pcxPage(300, 5), pcxPage(200, 6)})
        bytes.insert(bytes.end(), page.begin(), page.end());
    return bytes;
}

// A compact directory (magic, 16, 500, 0) and pages at 16 and 500; 900 bytes.
Bytes compact900()
{
    // The bytes at 12 stay 0 and end the slot list. With no room for a third slot, the 884 bytes
    // of pages move from 16 to 4100 and each slot gains 4084: 500 becomes 4584, and the new page
    // goes to 900 + 4084 = 4984.
    Bytes bytes(16, 0);
    fixture::putLe32(bytes, 0, DCX_MAGIC);
    fixture::putLe32(bytes, 4, 16);
    fixture::putLe32(bytes, 8, 500);
    for (Bytes page : {pcxPage(484, 7), pcxPage(400, 8)})
        bytes.insert(bytes.end(), page.begin(), page.end());
    return bytes;
}

// A compact directory (slots 16 and 40000) over 69984 bytes of pages.
Bytes compact70000()
{
    // Used for the interrupted move. The first piece goes from 37232 to 41316; the seek to 37232 -
    // 32768 = 4464 for the second then lands elsewhere, and the first is written back. The file
    // keeps its extension to 74084 bytes, whose last 4084 still hold what was moved there, the
    // original bytes from 65916.
    Bytes bytes(16, 0);
    fixture::putLe32(bytes, 0, DCX_MAGIC);
    fixture::putLe32(bytes, 4, 16);
    fixture::putLe32(bytes, 8, 40000);
    for (Bytes page : {pcxPage(39984, 9), pcxPage(30000, 10)})
        bytes.insert(bytes.end(), page.begin(), page.end());
    return bytes;
}

Bytes magicOnly8()
{
    // With nothing after the empty slot there is nothing to move: the save adds 4092 zeros to
    // reach 4100 and puts its page there as the first one, though page 2 was asked for.
    Bytes bytes(8, 0);
    fixture::putLe32(bytes, 0, DCX_MAGIC);
    return bytes;
}

// A directory without slots ends after 8 bytes, so the other 4092 zeros count as content: they
// move to 4100 and the page follows at 4100 + 4092 = 8192. No slot is made for them.
Bytes emptyDirectory4100() { return fixture::directory({}); }

// Shorter than the magic: read whole, it is content like any other.
Bytes threeBytes() { return patterned(3, 12); }

// Magic, 9000, 0: a damaged container whose only slot lies beyond its end.
Bytes beyondEnd12()
{
    // The stale slot is kept as page 1. The new directory is the magic, two slots and the
    // terminator, 16 bytes, which is where the page goes; the file ends at 316.
    Bytes bytes(12, 0);
    fixture::putLe32(bytes, 0, DCX_MAGIC);
    fixture::putLe32(bytes, 4, 9000);
    return bytes;
}

// count pages at 4100, 4102, ... over one page of 2100 bytes; slot 1023 holds
// a value no reader examines.
std::vector<uint32_t> manySlots(int32_t count)
{
    std::vector<uint32_t> slots;
    // Offsets rise by 2, so even the last of 1023, 4100 + 2 * 1022 = 6144, falls inside the one
    // page that ends at 6200. The slots needn't point at real page starts.
    for (int32_t i = 0; i < count; ++i)
        slots.push_back(DCX_DIRECTORY_SIZE + 2 * static_cast<uint32_t>(i));
    // Fills up to slot 1022 with zeros, so that the marker pushed next is at index 1023 whatever
    // the count.
    while (slots.size() < DCX_MAX_PAGES)
        slots.push_back(0);
    slots.push_back(NEVER_EXAMINED);
    return slots;
}

Bytes manyPages(int32_t count)
{
    Bytes bytes = fixture::directory(manySlots(count));
    Bytes page = pcxPage(2100, 11);
    bytes.insert(bytes.end(), page.begin(), page.end());
    return bytes;
}

Bytes full1023() { return manyPages(DCX_MAX_PAGES); }
Bytes pages1022() { return manyPages(DCX_MAX_PAGES - 1); }

// Takes the vector by value, so calls can be nested in the table. index counts from 0: page 5 is
// slot 4.
std::vector<uint32_t> withSlot(std::vector<uint32_t> slots, size_t index, uint32_t value)
{
    slots.at(index) = value;
    return slots;
}

// What the probe answers: the reference kernel's probe through the module's
// fltInfo, or a scripted reply.
struct ProbeReply {
    // When false, the reference kernel answers and the other three fields are ignored.
    bool scripted;
    int32_t result;
    int32_t format;
    int32_t totalPages;
};
constexpr ProbeReply REFERENCE{false, 0, 0, 0};

// The probe's signature has no room for a context pointer, so the reply and the call count pass
// through globals. The test sets both before the run it checks.
ProbeReply g_reply = REFERENCE;
int g_probeCalls = 0;

// Counts its calls and checks what placement hands over, including totalPages preset to 1. A
// scripted reply changes only format and totalPages and doesn't touch the file, so it adds no open
// or read to the log.
int32_t KERNEL_CALL testProbe(const char* fileName, FileInfoRecord* info, uint32_t infoSize,
                              int32_t reserved1, int32_t reserved2)
{
    ++g_probeCalls;
    EXPECT_EQ(infoSize, 1176u);
    EXPECT_EQ(info->structSize, 1176u);
    EXPECT_EQ(info->totalPages, 1);
    EXPECT_EQ(reserved1, 0);
    EXPECT_EQ(reserved2, 0);
    if (!g_reply.scripted)
        return rkProbeFileInfo(fileName, info, infoSize, reserved1, reserved2);
    info->format = g_reply.format;
    info->totalPages = g_reply.totalPages;
    return g_reply.result;
}

// A range of the file after the save and what it must hold.
enum class Fill { Zero, Original, Page };
// A Page span is compared from the saved page's first byte, so its length can be at most
// PAGE_BYTES. Bytes that no span covers are not compared.
struct Span {
    uint32_t at;
    uint32_t length;
    Fill fill;
    uint32_t from;  // Original: offset in the file before the save
};

// One logged read or write. The comparison and the stream output let whole vectors be compared and
// a mismatch be printed as offsets and counts.
struct Io {
    int64_t offset;
    int64_t count;
    bool operator==(const Io& other) const { return offset == other.offset && count == other.count; }
};

std::ostream& operator<<(std::ostream& out, const Io& io)
{
    return out << "(" << io.offset << ", " << io.count << ")";
}

struct PlaceCase {
    const char* name;
    Bytes (*original)();  // null: the file does not exist
    int32_t pageNumber;
    uint32_t pageFlags;
    uint32_t flags;
    uint32_t extraFlags;
    ProbeReply probe;
    uint32_t faultSeekTo;  // 0: none; else the seek to this offset lands elsewhere
    int32_t result;
    // MODE_CREATE goes with a file that is new, not recognised, of another format or kept plain.
    // It doesn't mean that old bytes are dropped: three unrecognised bytes still move to 4100.
    int32_t openMode;
    // False only for page 1 of a new file; page 2 of a new file is probed although there is
    // nothing to read.
    bool probed;
    // Placement writes the options back: an insert at 0 comes back as 1, while a replace of page 7
    // among 3 pages keeps the 7.
    int32_t pageNumberAfter;
    // A replace that turns into an append loses its flag. With the append flag, R | 0x1 comes back
    // as 0x1, so only the replace bit is cleared.
    uint32_t pageFlagsAfter;
    // In page order, not file order: an insert at 2 puts 4800 between 4100 and 4300, while the
    // bytes themselves go to the end of the file.
    std::vector<uint32_t> slots;  // the directory after the save; empty: none written
    // The last entry of a container save is the commit: magic, slots and terminator, so 4 pages
    // take 4 + 4 * 5 = 24 bytes.
    std::vector<Io> writes;       // every write of placement, page and commit, in order
    std::vector<Io> moveReads;    // reads after the directory's, in order
    std::vector<Span> spans;
    int64_t fileSize;  // -1: left to the kernel (an open with 0x102 may empty the file)
};

// With both flags given the replace wins: the list keeps its length and slot 1 is overwritten.
constexpr uint32_t R = PAGE_REPLACE;
constexpr uint32_t I = PAGE_INSERT;
constexpr uint32_t APPEND = SAVE_FLAG_APPEND;
constexpr uint32_t PLAIN = SAVE_EXTRA_PLAIN;

// Example, plain 5000 with page 2: one byte at 9099 first extends the file to its size after the
// move, then the 5000 bytes go to 4100. Only then is 0 to 4100 zeroed, as that destroys the old
// copy. A 12-byte directory listing the old page follows, next the new page at 9100, and last the
// 16-byte commit that lists both. Until that commit the new page is not listed.
const PlaceCase kCases[] = {
    {"new file, page 1: plain, no probe", nullptr, 1, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_CREATE, false, 1, 0, {}, {{0, 300}}, {}, {{0, 300, Fill::Page, 0}}, 300},
    {"new file, page 2: a one-page container", nullptr, 2, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_CREATE, true, 2, 0, {4100},
     {{0, 4100}, {0, 8}, {4100, 300}, {0, 12}}, {},
     {{12, 4088, Fill::Zero, 0}, {4100, 300, Fill::Page, 0}}, 4400},
    {"new file, page 2, kept plain", nullptr, 2, 0, 0, PLAIN, REFERENCE, 0,
     SUCCESS, MODE_CREATE, true, 2, 0, {}, {{0, 300}}, {}, {{0, 300, Fill::Page, 0}}, 300},
    {"plain 5000, page 2: moved to 4100 in one piece", plainFile5000, 2, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 2, 0, {4100, 9100},
     {{9099, 1}, {4100, 5000}, {0, 4100}, {0, 12}, {9100, 300}, {0, 16}}, {{0, 5000}},
     {{16, 4084, Fill::Zero, 0}, {4100, 5000, Fill::Original, 0}, {9100, 300, Fill::Page, 0}},
     9400},
    {"plain 5000, insert at 1", plainFile5000, 1, I, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 1, I, {9100, 4100},
     {{9099, 1}, {4100, 5000}, {0, 4100}, {0, 12}, {9100, 300}, {0, 16}}, {{0, 5000}},
     {{16, 4084, Fill::Zero, 0}, {4100, 5000, Fill::Original, 0}, {9100, 300, Fill::Page, 0}},
     9400},
    {"plain 5000, replace 1: old bytes stay unlisted", plainFile5000, 1, R, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 1, R, {9100},
     {{9099, 1}, {4100, 5000}, {0, 4100}, {0, 12}, {9100, 300}, {0, 12}}, {{0, 5000}},
     {{12, 4088, Fill::Zero, 0}, {4100, 5000, Fill::Original, 0}, {9100, 300, Fill::Page, 0}},
     9400},
    {"plain 5000, page 2 kept plain", plainFile5000, 2, 0, 0, PLAIN, REFERENCE, 0,
     SUCCESS, MODE_CREATE, true, 2, 0, {}, {{0, 300}}, {}, {{0, 300, Fill::Page, 0}}, -1},
    {"container 4800, append", container4800, 4, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 4, 0, {4100, 4300, 4600, 4800}, {{4800, 300}, {0, 24}}, {},
     {{24, 4776, Fill::Original, 24}, {4800, 300, Fill::Page, 0}}, 5100},
    {"container 4800, insert at 2", container4800, 2, I, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 2, I, {4100, 4800, 4300, 4600}, {{4800, 300}, {0, 24}}, {},
     {{24, 4776, Fill::Original, 24}, {4800, 300, Fill::Page, 0}}, 5100},
    {"container 4800, replace 2", container4800, 2, R, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 2, R, {4100, 4800, 4600}, {{4800, 300}, {0, 20}}, {},
     {{20, 4780, Fill::Original, 20}, {4800, 300, Fill::Page, 0}}, 5100},
    {"container 4800, both flags: the replace", container4800, 2, R | I, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 2, R | I, {4100, 4800, 4600}, {{4800, 300}, {0, 20}}, {},
     {{20, 4780, Fill::Original, 20}, {4800, 300, Fill::Page, 0}}, 5100},
    {"container 4800, replace 7 appends", container4800, 7, R, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 7, 0, {4100, 4300, 4600, 4800}, {{4800, 300}, {0, 24}}, {},
     {{24, 4776, Fill::Original, 24}, {4800, 300, Fill::Page, 0}}, 5100},
    {"container 4800, append flag clears replace", container4800, 2, R | 0x1, APPEND, 0,
     REFERENCE, 0, SUCCESS, MODE_EXISTING, true, 2, 0x1, {4100, 4300, 4600, 4800},
     {{4800, 300}, {0, 24}}, {}, {{24, 4776, Fill::Original, 24}, {4800, 300, Fill::Page, 0}},
     5100},
    {"container 4800, insert at 0 becomes 1", container4800, 0, I, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 1, I, {4800, 4100, 4300, 4600}, {{4800, 300}, {0, 24}}, {},
     {{24, 4776, Fill::Original, 24}, {4800, 300, Fill::Page, 0}}, 5100},
    {"compact directory at 16 grows", compact900, 3, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 3, 0, {4100, 4584, 4984},
     {{4983, 1}, {4100, 884}, {16, 4084}, {0, 16}, {4984, 300}, {0, 20}}, {{16, 884}},
     {{20, 4080, Fill::Zero, 0}, {4100, 884, Fill::Original, 16}, {4984, 300, Fill::Page, 0}},
     5284},
    {"magic and a zero slot, not recognised", magicOnly8, 2, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_CREATE, true, 2, 0, {4100},
     {{8, 4092}, {0, 8}, {4100, 300}, {0, 12}}, {},
     {{12, 4088, Fill::Zero, 0}, {4100, 300, Fill::Page, 0}}, 4400},
    {"three bytes: moved to 4100 as page 1", threeBytes, 2, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_CREATE, true, 2, 0, {4100, 4103},
     {{4102, 1}, {4100, 3}, {0, 4100}, {0, 12}, {4103, 300}, {0, 16}}, {{0, 3}},
     {{16, 4084, Fill::Zero, 0}, {4100, 3, Fill::Original, 0}, {4103, 300, Fill::Page, 0}},
     4403},
    {"empty directory of 4100 bytes: its zeros move", emptyDirectory4100, 2, 0, 0, 0, REFERENCE,
     0, SUCCESS, MODE_CREATE, true, 2, 0, {8192},
     {{8191, 1}, {4100, 4092}, {8, 4092}, {0, 8}, {8192, 300}, {0, 12}}, {{8, 4092}},
     {{12, 8180, Fill::Zero, 0}, {8192, 300, Fill::Page, 0}}, 8492},
    {"plain 70000: three pieces from the top down", plainFile70000, 2, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 2, 0, {4100, 74100},
     {{74099, 1}, {41332, 32768}, {8564, 32768}, {4100, 4464}, {0, 4100}, {0, 12},
      {74100, 300}, {0, 16}},
     {{37232, 32768}, {4464, 32768}, {0, 4464}},
     {{16, 4084, Fill::Zero, 0}, {4100, 70000, Fill::Original, 0}, {74100, 300, Fill::Page, 0}},
     74400},
    {"1023 pages: an append is refused unwritten", full1023, 1024, 0, 0, 0, REFERENCE, 0,
     ERROR_WRITE, MODE_EXISTING, true, 1024, 0, {}, {}, {},
     {{0, 6200, Fill::Original, 0}}, 6200},
    {"1023 pages: an insert is refused unwritten", full1023, 3, I, 0, 0, REFERENCE, 0,
     ERROR_WRITE, MODE_EXISTING, true, 3, I, {}, {}, {},
     {{0, 6200, Fill::Original, 0}}, 6200},
    {"1023 pages: replace 5, slot 1023 as read", full1023, 5, R, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 5, R, withSlot(manySlots(1023), 4, 6200),
     {{6200, 300}, {0, 4100}}, {},
     {{4100, 2100, Fill::Original, 4100}, {6200, 300, Fill::Page, 0}}, 6500},
    {"1022 pages: append fills the last page slot", pages1022, 1023, 0, 0, 0, REFERENCE, 0,
     SUCCESS, MODE_EXISTING, true, 1023, 0,
     withSlot(withSlot(manySlots(1022), 1022, 6200), 1023, 0), {{6200, 300}, {0, 4100}}, {},
     {{4100, 2100, Fill::Original, 4100}, {6200, 300, Fill::Page, 0}}, 6500},
    {"seek lands elsewhere during the move: the moved piece goes back", compact70000, 3, 0, 0,
     0, REFERENCE, 4464, ERROR_SEEK, MODE_EXISTING, true, 3, 0, {},
     {{74083, 1}, {41316, 32768}, {37232, 32768}}, {{37232, 32768}, {41316, 32768}},
     {{0, 70000, Fill::Original, 0}, {70000, 4084, Fill::Original, 65916}}, 74084},
    {"another kind with 3 pages, kept-plain flag ignored", otherKind3000, 2, 0, 0, PLAIN,
     {true, 1, 7, 3}, 0, SUCCESS, MODE_CREATE, true, 2, 0, {4100, 7100},
     {{7099, 1}, {4100, 3000}, {0, 4100}, {0, 12}, {7100, 300}, {0, 16}}, {{0, 3000}},
     {{16, 4084, Fill::Zero, 0}, {4100, 3000, Fill::Original, 0}, {7100, 300, Fill::Page, 0}},
     7400},
    {"recognised without pages: page 1 of the container", magicOnly8, 2, 0, 0, 0,
     {true, 1, 1, 0}, 0, SUCCESS, MODE_EXISTING, true, 2, 0, {4100},
     {{8, 4092}, {0, 8}, {4100, 300}, {0, 12}}, {},
     {{12, 4088, Fill::Zero, 0}, {4100, 300, Fill::Page, 0}}, 4400},
    {"not recognised, no pages: plain", plainFile5000, 2, 0, 0, 0, {true, 0, 0, 0}, 0,
     SUCCESS, MODE_CREATE, true, 2, 0, {}, {{0, 300}}, {}, {{0, 300, Fill::Page, 0}}, -1},
    {"slots beyond the end: the page follows the directory", beyondEnd12, 2, 0, 0, 0,
     {true, 1, 1, 1}, 0, SUCCESS, MODE_EXISTING, true, 2, 0, {9000, 16},
     {{16, 300}, {0, 16}}, {}, {{16, 300, Fill::Page, 0}}, 316},
};

struct SaveRun {
    int32_t result = 0;
    std::vector<RkCall> log;
};

// options must stay alive until the checks, which read the page number and flags that placement
// leaves in it.
void prepareRequest(FilterSaveRequest* request, PageOptions* options, const std::string& name,
                    const PlaceCase& c)
{
    rkSaveRequest(request, options, name.c_str(), nullptr, 0, c.pageNumber, c.pageFlags);
    request->flags = c.flags;
    request->extraFlags = c.extraFlags;
    request->probeFileInfo = testProbe;
}

// Placement, then what the rest of a save does with its result.
SaveRun runSave(bool container, FilterSaveRequest* request)
{
    SaveRun run;
    // Clearing first keeps an earlier run's calls out of this log; seekNumber and the search for
    // the last open depend on that.
    rkLogClear();
    rkLogEnable(1);
    DcxPlacement placement;
    run.result = dcxPlacePage(request, &placement);
    if (run.result == SUCCESS) {
        Bytes page = savedPage();
        // No seek comes before this write, so placement has to leave the handle at the page's
        // offset. The expected writes show whether it did.
        EXPECT_EQ(kernelWrite(placement.handle, page.data(), PAGE_BYTES), int32_t(PAGE_BYTES));
        // Must come after the page and before the close, as it writes through the same handle.
        EXPECT_EQ(dcxCommitPlacement(&placement), SUCCESS);
        EXPECT_EQ(placement.directory != nullptr, container);
        kernelClose(placement.handle);
        // After success the handle and the directory block are the caller's to release. A plain
        // file has a null directory, which is passed here as well.
        kernelFree(placement.directory);
    } else {
        // After a failure the caller has nothing to release: placement must have closed the handle
        // and freed its block itself.
        EXPECT_EQ(placement.handle, -1);
        EXPECT_EQ(placement.directory, nullptr);
    }
    rkLogEnable(0);
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        rkLogGet(i, &call);
        run.log.push_back(call);
    }
    return run;
}

// The nth seek (counting from 1) that asks for offset in a clean run.
uint32_t seekNumber(const std::vector<RkCall>& log, uint32_t offset)
{
    // Each seek counts, also those from other origins and those of the probe, because the planned
    // fault picks its call by kind and number alone.
    uint32_t seeks = 0;
    for (const RkCall& call : log) {
        if (call.kind != RK_CALL_SEEK)
            continue;
        ++seeks;
        // For a seek, count holds the origin. The first match is returned, and 0 means none, since
        // numbering starts at 1.
        if (call.offset == offset && call.count == KERNEL_SEEK_START)
            return seeks;
    }
    return 0;
}

// The parameter is an index into kCases. module() is called before each row for its effect alone.
class PlaceTable : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { (void)fixture::module(); }
};

TEST_P(PlaceTable, FileAfterTheSave)
{
    const PlaceCase& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    std::string name = fixture::memoryName("place");
    Bytes before = c.original != nullptr ? c.original() : Bytes{};
    FilterSaveRequest request;
    PageOptions options;

    rkReset();
    if (c.faultSeekTo != 0) {
        // Find the seek in a clean run of the same save, then fail it.
        fixture::putFile(name, before);
        prepareRequest(&request, &options, name, c);
        g_reply = c.probe;
        // The row's slots are empty because its faulted save fails, but this unfaulted one does
        // write a directory, hence true and not a value taken from the row.
        SaveRun clean = runSave(true, &request);
        ASSERT_EQ(clean.result, SUCCESS);
        uint32_t nth = seekNumber(clean.log, c.faultSeekTo);
        ASSERT_NE(nth, 0u);
        rkReset();
        rkFaultPlan(RK_CALL_SEEK, nth, RK_FAULT_ELSEWHERE);
    }
    // The first run, if there was one, has changed the file, so it is put back here. A row without
    // an original needs the name to be absent, not an empty file.
    if (c.original != nullptr)
        fixture::putFile(name, before);
    else
        rkMemoryFileRemove(name.c_str());
    // Built anew because placement changes the options in place.
    prepareRequest(&request, &options, name, c);
    g_reply = c.probe;
    // The first run probed too; only the checked run may count.
    g_probeCalls = 0;

    // Refused rows have empty slots as well, but runSave looks at this argument only after a
    // success.
    SaveRun run = runSave(!c.slots.empty(), &request);
    rkFaultClear();

    EXPECT_EQ(run.result, c.result);
    // These two hold for failed saves too, so each error path has to free its block and close its
    // handle.
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    EXPECT_EQ(g_probeCalls, c.probed ? 1 : 0);
    EXPECT_EQ(options.pageNumber, c.pageNumberAfter);
    EXPECT_EQ(options.pageFlags, c.pageFlagsAfter);

    // The probe opens read-only; placement's own open is the last one.
    int32_t mode = NO_OPEN;
    size_t placementOpen = 0;
    for (size_t i = 0; i < run.log.size(); ++i) {
        if (run.log[i].kind == RK_CALL_OPEN) {
            // For an open, count holds the mode. Later opens overwrite earlier ones, which leaves
            // the last.
            mode = static_cast<int32_t>(run.log[i].count);
            placementOpen = i;
        }
    }
    EXPECT_EQ(mode, c.openMode);

    std::vector<Io> writes;
    std::vector<Io> reads;
    // Starting at placement's open leaves out the reads the probe made through its own handle.
    for (size_t i = placementOpen; i < run.log.size(); ++i) {
        const RkCall& call = run.log[i];
        if (call.kind == RK_CALL_WRITE)
            writes.push_back({call.offset, call.count});
        if (call.kind == RK_CALL_READ)
            reads.push_back({call.offset, call.count});
    }
    EXPECT_EQ(writes, c.writes);
    // The directory read asks for 4100 bytes whatever the file's size; even a new, empty file logs
    // (0, 4100), as count is what was asked for. Plain and refused saves have no reads to compare.
    if (!c.slots.empty() || !c.moveReads.empty()) {
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads.front(), (Io{0, 4100}));
        reads.erase(reads.begin());
        EXPECT_EQ(reads, c.moveReads);
    }

    Bytes after = fixture::getFile(name);
    if (c.fileSize >= 0) {
        EXPECT_EQ(static_cast<int64_t>(after.size()), c.fileSize);
    }
    if (!c.slots.empty()) {
        ASSERT_GE(after.size(), 4 * c.slots.size() + 4);
        EXPECT_EQ(fixture::getLe32(after, 0), DCX_MAGIC);
        for (size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(fixture::getLe32(after, 4 + 4 * i), c.slots[i]) << "slot " << i;
        }
        // A list of 1024 slots fills the directory. A terminator would be at 4 + 4 * 1024 = 4100,
        // which is already the first page's data.
        if (c.slots.size() < 1024) {
            EXPECT_EQ(fixture::getLe32(after, 4 + 4 * c.slots.size()), 0u) << "terminator";
        }
    }
    Bytes page = savedPage();
    for (const Span& span : c.spans) {
        // after is indexed without a bounds check below, so a short file has to stop the test
        // here.
        ASSERT_LE(span.at + span.length, after.size()) << "span at " << span.at;
        for (uint32_t i = 0; i < span.length; ++i) {
            // Stays 0 for Fill::Zero, which has no branch of its own.
            uint8_t expected = 0;
            if (span.fill == Fill::Original)
                expected = before.at(span.from + i);
            else if (span.fill == Fill::Page)
                expected = page.at(i);
            if (after[span.at + i] != expected) {
                ADD_FAILURE() << "byte " << span.at + i << " is " << int(after[span.at + i])
                              << ", expected " << int(expected);
                // One report per span is enough; a shifted span would otherwise fail at nearly
                // every byte. The remaining spans are still checked.
                break;
            }
        }
    }
    rkMemoryFileRemove(name.c_str());
}

// The range comes from the array's size, so a new row runs without a change here. Tests are
// numbered by row; the trace adds the row's name to a failure.
INSTANTIATE_TEST_SUITE_P(Fixtures, PlaceTable,
                         ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]));

}  // namespace
