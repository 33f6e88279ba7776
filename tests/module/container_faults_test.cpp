// A save into a container, or a page deletion, whose kernel calls fail on
// the way to the directory: a seek that fails or lands elsewhere, a directory
// read that fails or comes back short, a directory write that comes back
// short. Each either ends with its failure code and the file byte for byte
// as before, or is harmless: the same result and the same bytes as without
// the fault. Also directories without a terminating zero, and a container
// larger than the kernel's signed positions reach.
// The test itself reads the start of a file past 2 GiB, also on 32-bit hosts.
#define _FILE_OFFSET_BITS 64

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "fixtures.h"
#include "roundtrip_images.h"

namespace {

using fixture::Bytes;
using roundtrip::Image;

const Image& imageA()
{
    static const Image image = roundtrip::makeImage(12, 5, 8, 41);
    return image;
}

const Image& imageB()
{
    static const Image image = roundtrip::makeImage(9, 3, 1, 42);
    return image;
}

const Image& imageC()
{
    static const Image image = roundtrip::makeImage(7, 4, 4, 43);
    return image;
}

const Image& newImage()
{
    static const Image image = roundtrip::makeImage(6, 3, 24, 44);
    return image;
}

// Three pages behind a 4100-byte directory: longer than half the area, so a
// directory read cut to half of it misses bytes the file holds.
Bytes threePages()
{
    return fixture::dcx({roundtrip::pageBytes(imageA()), roundtrip::pageBytes(imageB()),
                         roundtrip::pageBytes(imageC())});
}

// Two pages behind a compact directory; the file fits in half the area.
Bytes smallCompact() { return roundtrip::compactContainer({imageA(), imageB()}); }

// 600 slots, all listing offsets inside one page: a directory read cut to
// half the area would count 512 of them.
Bytes sixHundredSlots()
{
    std::vector<uint32_t> slots;
    for (uint32_t i = 0; i < 600; ++i)
        slots.push_back(DCX_DIRECTORY_SIZE + i);
    Bytes bytes = fixture::directory(slots);
    Bytes page = roundtrip::pageBytes(imageA());
    bytes.insert(bytes.end(), page.begin(), page.end());
    return bytes;
}

// The magic and two slots, then page 1 right after them, page 2 after it:
// no terminating zero, so page 1's header follows slot 1 directly.
Bytes unterminated()
{
    Bytes first = roundtrip::pageBytes(imageA());
    Bytes bytes(12, 0);
    fixture::putLe32(bytes, 0, DCX_MAGIC);
    fixture::putLe32(bytes, 4, 12);
    fixture::putLe32(bytes, 8, static_cast<uint32_t>(12 + first.size()));
    bytes.insert(bytes.end(), first.begin(), first.end());
    Bytes second = roundtrip::pageBytes(imageB());
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

// What the test does to the file: a save of newImage() or a deletion.
struct Change {
    bool save;
    int32_t pageNumber;
    uint32_t pageFlags;
};
constexpr Change APPEND{true, 9, 0};
constexpr Change INSERT_1{true, 1, PAGE_INSERT};
constexpr Change DELETE_1{false, 1, 0};
constexpr Change DELETE_2{false, 2, 0};

int32_t applyChange(const Change& change, const std::string& name)
{
    if (change.save) {
        roundtrip::SaveSpec spec;
        spec.pageNumber = change.pageNumber;
        spec.pageFlags = change.pageFlags;
        return roundtrip::saveImage(name, newImage(), spec);
    }
    FilterDeleteRequest request{name.c_str(), change.pageNumber};
    return fixture::module().fltDeletePage(&request);
}

struct ChangeRun {
    int32_t result = 0;
    Bytes after;
    std::vector<RkCall> log;
    bool fired = false;
};

// One change on a fresh copy of before, the nth call of service failing as
// kind (nth 0: no fault), with the kernel's log on.
ChangeRun runChange(const Change& change, const Bytes& before, RkCallKind service, uint32_t nth,
              RkFaultKind kind)
{
    std::string name = fixture::memoryName("container-fault");
    fixture::putFile(name, before);
    rkReset();
    if (nth != 0)
        rkFaultPlan(service, nth, kind);
    rkLogEnable(1);
    ChangeRun run;
    run.result = applyChange(change, name);
    rkLogEnable(0);
    run.fired = rkFaultFired() == 1;
    rkFaultClear();
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        rkLogGet(i, &call);
        run.log.push_back(call);
    }
    run.after = fixture::getFile(name);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    rkMemoryFileRemove(name.c_str());
    return run;
}

// The number (from 1, as a fault plan counts) of the kth call of service
// after the last open of the log: the change's own open, after the probe's.
uint32_t nthAfterOpen(const std::vector<RkCall>& log, RkCallKind service, uint32_t k)
{
    size_t open = 0;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].kind == RK_CALL_OPEN)
            open = i;
    uint32_t before = 0;
    uint32_t after = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != service)
            continue;
        if (i < open)
            ++before;
        else if (++after == k)
            return before + after;
    }
    return 0;
}

enum class Outcome { Unchanged, AsClean };

struct FaultCase {
    const char* name;
    Bytes (*original)();
    Change change;
    RkCallKind service;
    uint32_t k;  // the kth call of the service after the change's open
    RkFaultKind kind;
    int32_t result;  // Unchanged: the code; AsClean: the clean run's result
    Outcome outcome;
};

constexpr RkCallKind SEEK = RK_CALL_SEEK;
constexpr RkCallKind READ = RK_CALL_READ;
constexpr RkCallKind WRITE = RK_CALL_WRITE;
constexpr RkFaultKind FAIL = RK_FAULT_FAIL;
constexpr RkFaultKind SHORT = RK_FAULT_SHORT;
constexpr RkFaultKind ELSEWHERE = RK_FAULT_ELSEWHERE;

// Save calls after the open: seek 1 to the directory, read 1 the directory,
// seek 2 to the end (the size); with growth, seek 3 to the end again, then
// the growth's; last the seek that leaves the handle at the new page (seek
// 3 without growth). Delete: seek 1, read 1, seek 2 before its write.
const FaultCase kCases[] = {
    {"save: seek to the directory fails", threePages, APPEND, SEEK, 1, FAIL, ERROR_SEEK,
     Outcome::Unchanged},
    {"save: seek to the directory lands elsewhere", threePages, APPEND, SEEK, 1, ELSEWHERE,
     ERROR_SEEK, Outcome::Unchanged},
    {"save: directory read fails", threePages, APPEND, READ, 1, FAIL, ERROR_READ,
     Outcome::Unchanged},
    {"save: directory read fails, insert", threePages, INSERT_1, READ, 1, FAIL, ERROR_READ,
     Outcome::Unchanged},
    {"save: directory read short", threePages, APPEND, READ, 1, SHORT, ERROR_READ,
     Outcome::Unchanged},
    {"save: directory read short, 600 slots", sixHundredSlots, APPEND, READ, 1, SHORT,
     ERROR_READ, Outcome::Unchanged},
    {"save: directory read short of a file that fits", smallCompact, APPEND, READ, 1, SHORT,
     SUCCESS, Outcome::AsClean},
    {"save: seek for the size fails", threePages, APPEND, SEEK, 2, FAIL, ERROR_SEEK,
     Outcome::Unchanged},
    {"save: seek for the size lands elsewhere", threePages, APPEND, SEEK, 2, ELSEWHERE,
     ERROR_SEEK, Outcome::Unchanged},
    {"save: seek for the size lands elsewhere, small file", smallCompact, APPEND, SEEK, 2,
     ELSEWHERE, ERROR_SEEK, Outcome::Unchanged},
    {"save: seek to the new page fails", threePages, APPEND, SEEK, 3, FAIL, ERROR_SEEK,
     Outcome::Unchanged},
    {"save: growth's seek to the end fails", smallCompact, APPEND, SEEK, 3, FAIL, ERROR_SEEK,
     Outcome::Unchanged},
    {"save: growth's seek to the end lands elsewhere", smallCompact, APPEND, SEEK, 3, ELSEWHERE,
     ERROR_SEEK, Outcome::Unchanged},
    {"delete: seek to the directory fails", threePages, DELETE_2, SEEK, 1, FAIL, ERROR_SEEK,
     Outcome::Unchanged},
    {"delete: seek to the directory lands elsewhere", threePages, DELETE_2, SEEK, 1, ELSEWHERE,
     ERROR_SEEK, Outcome::Unchanged},
    {"delete: directory read fails", threePages, DELETE_2, READ, 1, FAIL, ERROR_READ,
     Outcome::Unchanged},
    {"delete: directory read short", threePages, DELETE_2, READ, 1, SHORT, ERROR_READ,
     Outcome::Unchanged},
    {"delete: directory read short, 600 slots", sixHundredSlots, DELETE_2, READ, 1, SHORT,
     ERROR_READ, Outcome::Unchanged},
    {"delete: directory read short of a file that fits", smallCompact, DELETE_2, READ, 1, SHORT,
     SUCCESS, Outcome::AsClean},
    {"delete: directory write short", threePages, DELETE_2, WRITE, 1, SHORT, ERROR_WRITE,
     Outcome::Unchanged},
    {"delete: directory write short, page 1", threePages, DELETE_1, WRITE, 1, SHORT, ERROR_WRITE,
     Outcome::Unchanged},
    {"delete: directory write short, 600 slots", sixHundredSlots, DELETE_2, WRITE, 1, SHORT,
     ERROR_WRITE, Outcome::Unchanged},
    {"delete: directory write fails", threePages, DELETE_2, WRITE, 1, FAIL, ERROR_WRITE,
     Outcome::Unchanged},
    {"delete: seek before the write fails", threePages, DELETE_2, SEEK, 2, FAIL, ERROR_SEEK,
     Outcome::Unchanged},
};

// The first byte at which two files differ, or -1.
long firstDifference(const Bytes& a, const Bytes& b)
{
    size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(common);
}

class ContainerFaults : public ::testing::TestWithParam<size_t> {};

TEST_P(ContainerFaults, FailureCodeAndFileAsBefore)
{
    const FaultCase& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    (void)fixture::module();
    Bytes before = c.original();
    ChangeRun clean = runChange(c.change, before, c.service, 0, FAIL);
    ASSERT_EQ(clean.result, SUCCESS);
    uint32_t nth = nthAfterOpen(clean.log, c.service, c.k);
    ASSERT_NE(nth, 0u) << "the clean run has no such call";

    ChangeRun faulted = runChange(c.change, before, c.service, nth, c.kind);
    EXPECT_TRUE(faulted.fired);
    EXPECT_EQ(faulted.result, c.result);
    const Bytes& expected = c.outcome == Outcome::Unchanged ? before : clean.after;
    EXPECT_EQ(faulted.after.size(), expected.size());
    EXPECT_EQ(firstDifference(faulted.after, expected), -1) << "the file differs from there on";
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerFaults,
                         ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]));

// A directory that has no terminating zero ends where its first page begins:
// page 1's header is not a third slot, and no directory write reaches it.
TEST(UnterminatedDirectory, DeleteWritesOnlyTheSlots)
{
    (void)fixture::module();
    const Bytes before = unterminated();
    const uint32_t second = fixture::getLe32(before, 8);
    struct Case {
        int32_t page;
        std::vector<uint32_t> slots;  // slots 0 and 1 afterwards
    };
    for (const Case& c : {Case{1, {second, 0}}, Case{2, {12, 0}}, Case{-1, {12, 0}}}) {
        SCOPED_TRACE(c.page);
        std::string name = fixture::memoryName("unterminated-delete");
        fixture::putFile(name, before);
        rkReset();
        rkLogEnable(1);
        FilterDeleteRequest request{name.c_str(), c.page};
        EXPECT_EQ(fixture::module().fltDeletePage(&request), SUCCESS);
        rkLogEnable(0);
        for (uint32_t i = 0; i < rkLogSize(); ++i) {
            RkCall call{};
            rkLogGet(i, &call);
            if (call.kind == RK_CALL_WRITE) {
                EXPECT_EQ(call.offset, 0);
                EXPECT_EQ(call.count, 12);
            }
        }
        Bytes expected = before;
        fixture::putLe32(expected, 4, c.slots[0]);
        fixture::putLe32(expected, 8, c.slots[1]);
        Bytes after = fixture::getFile(name);
        EXPECT_EQ(firstDifference(after, expected), -1);
        EXPECT_EQ(after[12], 0x0A) << "page 1's header is intact";
        rkMemoryFileRemove(name.c_str());
    }
}

// The same directory takes an appended page as its third: the area grows by
// 4088 bytes (R = 12), both pages move whole and still load.
TEST(UnterminatedDirectory, AppendListsThreePages)
{
    (void)fixture::module();
    const Bytes before = unterminated();
    std::string name = fixture::memoryName("unterminated-append");
    fixture::putFile(name, before);
    rkReset();
    ASSERT_EQ(applyChange(APPEND, name), SUCCESS);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    Bytes after = fixture::getFile(name);
    const uint32_t shift = DCX_DIRECTORY_SIZE - 12;
    const uint32_t newPage = static_cast<uint32_t>(before.size()) + shift;
    std::vector<uint32_t> expected{DCX_DIRECTORY_SIZE, fixture::getLe32(before, 8) + shift, newPage};
    EXPECT_EQ(fixture::directoryOffsets(after), expected);
    ASSERT_GT(after.size(), newPage);
    EXPECT_EQ(Bytes(after.begin() + DCX_DIRECTORY_SIZE, after.begin() + newPage),
              Bytes(before.begin() + 12, before.end()));
    roundtrip::expectPagesLoad(name, {imageA(), imageB(), newImage()}, "after the append");

    FileInfoRecord info;
    PageOptions options;
    FilterInfoRequest request;
    rkInfoRequest(&request, &options,
                  kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ), &info, 1);
    EXPECT_EQ(fixture::module().fltInfo(&request), SUCCESS);
    kernelClose(request.fileHandle);
    EXPECT_EQ(info.totalPages, 3);
    rkMemoryFileRemove(name.c_str());
}

// Reads the first count bytes of a real file.
Bytes readPrefix(const std::string& path, size_t count)
{
    Bytes bytes(count);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return {};
    size_t got = std::fread(bytes.data(), 1, count, file);
    std::fclose(file);
    bytes.resize(got);
    return bytes;
}

// A container of 2600000000 bytes (sparse: its pages, then a hole) lies
// beyond the kernel's signed 32-bit positions. A save into it is refused
// before anything is written; a deletion, which only rewrites the
// directory at offset 0, still works.
TEST(LargeContainer, SaveRefusedDeleteWorks)
{
    (void)fixture::module();
    const uint64_t size = 2600000000u;
    const std::string path = fixture::scratchPath("large.dcx");
    const Bytes pages = threePages();
    fixture::writeRealFile(path, pages);
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    if (error)
        GTEST_SKIP() << "cannot make a sparse file of 2600000000 bytes here: " << error.message();

    // What the kernel makes of the file: a 32-bit host may not open it at all.
    int32_t handle = kernelOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    bool opens = handle != -1;
    if (opens) {
        EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_END), -1) << "no position past 2 GiB";
        kernelClose(handle);
    }

    rkReset();
    rkLogEnable(1);
    EXPECT_EQ(applyChange(APPEND, path), opens ? ERROR_SEEK : ERROR_CREATE);
    rkLogEnable(0);
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        rkLogGet(i, &call);
        EXPECT_NE(call.kind, RK_CALL_WRITE) << "call " << i << " writes";
    }
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(readPrefix(path, pages.size()), pages);

    rkReset();
    EXPECT_EQ(applyChange(DELETE_2, path), opens ? SUCCESS : ERROR_OPEN);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    Bytes expected = pages;
    if (opens) {
        fixture::putLe32(expected, 8, fixture::getLe32(pages, 12));
        fixture::putLe32(expected, 12, 0);
    }
    EXPECT_EQ(readPrefix(path, pages.size()), expected);
    std::remove(path.c_str());
}

}  // namespace
