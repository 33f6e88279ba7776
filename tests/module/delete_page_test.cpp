// Page deletion through fltDeletePage: one table of cases, each checking the
// result, the single directory write and that every other byte of the file
// is as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filter/result_codes.h"
#include "fixtures.h"

namespace {

using fixture::Bytes;

// Builds small DCX and PCX files in memory, runs the module's fltDeletePage on them and compares
// the outcome with a table row. A row names a file builder, a page number, perhaps one planned
// fault, and the outcome expected. The test body stores the file, resets the rk counters, logs the
// module's calls, then patches a copy of the original bytes with the row's slot values to get the
// file it should find. Two separate tests cover a short write and a null request, which a row
// cannot express.
constexpr uint32_t STALE = 77777;

// The i / 241 term keeps the pattern from repeating every 256 bytes, so data moved by 256 still
// shows up. With seed 3, byte 0 is 3, while byte 256 is 3 + 1 = 4.
Bytes patterned(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i * 13 + seed + i / 241) & 0xFF);
    return bytes;
}

// A directory with the given slots followed by page bytes up to size.
Bytes container(const std::vector<uint32_t>& slots, size_t size)
{
    Bytes bytes = fixture::directory(slots);
    // size must be at least the directory's length, because the subtraction is unsigned. noPages
    // passes exactly that length and gets no page bytes.
    Bytes rest = patterned(size - bytes.size(), 3);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// Each page runs to the next offset, so deleting page 2 leaves the bytes from 9000 to 19999 in the
// file with no slot pointing at them.
Bytes threePages() { return container({DCX_DIRECTORY_SIZE, 9000, 20000}, 30000); }
Bytes onePage() { return container({DCX_DIRECTORY_SIZE}, 5000); }
Bytes noPages() { return container({}, DCX_DIRECTORY_SIZE); }
// The zero in slot 2 ends the list, so this file has two pages. STALE lies behind the zero, and
// past the 12000-byte end of the file, so it must be neither counted nor moved.
Bytes stale() { return container({DCX_DIRECTORY_SIZE, 9000, 0, STALE}, 12000); }

Bytes plainPcx()
{
    // The file opens with a PCX header instead of a DCX directory, so there is no page list to
    // delete from.
    Bytes bytes = fixture::header(fixture::headerFor(4, 4, 8, 1));
    Bytes rest = patterned(400, 5);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// count slots 4100, 4104, ...; slot 1023 holds a value no reader examines.
Bytes manyPages(uint32_t count)
{
    std::vector<uint32_t> slots;
    for (uint32_t i = 0; i < count; ++i)
        slots.push_back(DCX_DIRECTORY_SIZE + DCX_SLOT_SIZE * i);
    // Zero slots pad the list to DCX_MAX_PAGES, so the value pushed next always lands in slot
    // 1023. With count 1022 one zero is added, and with 1023 none is.
    while (slots.size() < DCX_MAX_PAGES)
        slots.push_back(0);
    slots.push_back(0xCAFEF00Du);
    return container(slots, DCX_DIRECTORY_SIZE + DCX_SLOT_SIZE * DCX_MAX_PAGES + 100);
}

// With 1023 pages no zero ends the list. The table expects each deletion from such a directory to
// be refused, even by -1, while 1022 pages are still accepted.
Bytes full1023() { return manyPages(DCX_MAX_PAGES); }
Bytes pages1022() { return manyPages(DCX_MAX_PAGES - 1); }

// The directory slots after deleting page (1-based) from a list of count slots.
std::vector<std::pair<uint32_t, uint32_t>> shiftedSlots(uint32_t count, uint32_t page)
{
    // Gives the slots manyPages would hold after the deletion. For count 3 and page 1 these are
    // slot 0 = 4104, slot 1 = 4108 and slot 2 = 0. count must be at least 1, since the last entry
    // uses count - 1.
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    for (uint32_t k = page - 1; k + 1 < count; ++k)
        changes.push_back({k, DCX_DIRECTORY_SIZE + DCX_SLOT_SIZE * (k + 1)});
    changes.push_back({count - 1, 0});
    return changes;
}

// Makes the nth call of one service misbehave, counting from 1 after rkReset.
struct Fault {
    bool planned;
    RkCallKind service;
    uint32_t nth;
    RkFaultKind kind;
};
// With planned false the other three members are not looked at.
constexpr Fault NO_FAULT{false, RK_CALL_OPEN, 0, RK_FAULT_FAIL};

// A row expecting a refusal has writeLength 0 and no slots. pageNumber counts from 1, but the slot
// indexes count from 0.
struct DeleteCase {
    const char* name;
    Bytes (*original)();  // null: the file does not exist
    bool hasName;
    int32_t pageNumber;
    Fault fault;
    int32_t result;
    uint32_t writeLength;  // 0: nothing may be written
    std::vector<std::pair<uint32_t, uint32_t>> slots;  // slot index, value after
};

// writeLength is the 4-byte marker plus 4 bytes for each page held before the deletion: 4 + 3 * 4
// = 16 for three pages, 12 for two and 4092 for 1022. Of the negative page numbers, -1 means the
// last page and -2 is refused.
const DeleteCase kCases[] = {
    {"page 2 of 3", threePages, true, 2, NO_FAULT, SUCCESS, 16, {{1, 20000}, {2, 0}}},
    {"the last page by -1", threePages, true, -1, NO_FAULT, SUCCESS, 16, {{2, 0}}},
    {"page 1 of 3", threePages, true, 1, NO_FAULT, SUCCESS, 16, {{0, 9000}, {1, 20000}, {2, 0}}},
    {"page 3 of 3", threePages, true, 3, NO_FAULT, SUCCESS, 16, {{2, 0}}},
    {"page 0", threePages, true, 0, NO_FAULT, ERROR_PAGE_RANGE, 0, {}},
    {"page 4 of 3", threePages, true, 4, NO_FAULT, ERROR_PAGE_RANGE, 0, {}},
    {"page -2", threePages, true, -2, NO_FAULT, ERROR_PAGE_RANGE, 0, {}},
    {"one page", onePage, true, 1, NO_FAULT, ERROR_NOT_MULTIPAGE, 0, {}},
    {"empty directory", noPages, true, -1, NO_FAULT, ERROR_NOT_MULTIPAGE, 0, {}},
    {"plain PCX file", plainPcx, true, 1, NO_FAULT, ERROR_NOT_MULTIPAGE, 0, {}},
    {"full directory, page 1", full1023, true, 1, NO_FAULT, ERROR_PAGE_RANGE, 0, {}},
    {"full directory, page 1023", full1023, true, 1023, NO_FAULT, ERROR_PAGE_RANGE, 0, {}},
    {"full directory, last", full1023, true, -1, NO_FAULT, ERROR_PAGE_RANGE, 0, {}},
    {"1022 pages, page 1", pages1022, true, 1, NO_FAULT, SUCCESS, 4092, shiftedSlots(1022, 1)},
    {"1022 pages, the last", pages1022, true, -1, NO_FAULT, SUCCESS, 4092, {{1021, 0}}},
    {"stale slot after the terminator stays", stale, true, 1, NO_FAULT, SUCCESS, 12,
     {{0, 9000}, {1, 0}}},
    {"missing file", nullptr, true, 1, NO_FAULT, ERROR_OPEN, 0, {}},
    {"no file name", threePages, false, 1, NO_FAULT, ERROR_NO_FILE_NAME, 0, {}},
    {"open fails", threePages, true, 2, {true, RK_CALL_OPEN, 1, RK_FAULT_FAIL}, ERROR_OPEN, 0, {}},
    {"directory copy not allocated", threePages, true, 2,
     {true, RK_CALL_ALLOC, 1, RK_FAULT_FAIL}, ERROR_NO_MEMORY, 0, {}},
    {"seek back to the directory fails", threePages, true, 2,
     {true, RK_CALL_SEEK, 2, RK_FAULT_FAIL}, ERROR_SEEK, 0, {}},
    {"seek back to the directory lands elsewhere", threePages, true, 2,
     {true, RK_CALL_SEEK, 2, RK_FAULT_ELSEWHERE}, ERROR_SEEK, 0, {}},
};

class DeleteTable : public ::testing::TestWithParam<size_t> {};

TEST_P(DeleteTable, DirectoryOnlyChanges)
{
    const DeleteCase& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    const RkFilter& module = fixture::module();
    std::string name = fixture::memoryName("delete");
    Bytes before = c.original != nullptr ? c.original() : Bytes{};
    if (c.original != nullptr)
        fixture::putFile(name, before);

    FilterDeleteRequest request{c.hasName ? name.c_str() : nullptr, c.pageNumber};
    // The reset comes after the file is stored and before the fault is planned, so nth counts the
    // module's own calls.
    rkReset();
    if (c.fault.planned)
        rkFaultPlan(c.fault.service, c.fault.nth, c.fault.kind);
    rkLogClear();
    rkLogEnable(1);
    int32_t result = module.fltDeletePage(&request);
    rkLogEnable(0);
    if (c.fault.planned) {
        // Without this check a row could pass although the call meant to fail was never made.
        EXPECT_EQ(rkFaultFired(), 1);
    }
    rkFaultClear();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);

    std::vector<RkCall> writes;
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        rkLogGet(i, &call);
        // For an open, the count in the log holds the access mode, not a length.
        if (call.kind == RK_CALL_OPEN) {
            EXPECT_EQ(call.count, 2) << "opened read-write, never created";
        }
        if (call.kind == RK_CALL_WRITE)
            writes.push_back(call);
    }
    if (c.writeLength == 0) {
        EXPECT_TRUE(writes.empty());
    } else {
        // This must be an ASSERT, because the next lines index writes[0].
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].offset, 0);
        EXPECT_EQ(writes[0].count, c.writeLength);
    }

    // A failed deletion must not create the missing file.
    if (c.original == nullptr) {
        EXPECT_FALSE(fixture::fileExists(name));
        return;
    }
    // Slots start after the 4-byte marker, so slot 2 is patched at byte 12. Whatever the row does
    // not list, stale slots included, must equal the original.
    Bytes expected = before;
    for (const auto& [slot, value] : c.slots)
        fixture::putLe32(expected, 4 + 4 * slot, value);
    Bytes after = fixture::getFile(name);
    ASSERT_EQ(after.size(), expected.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] != expected[i]) {
            ADD_FAILURE() << "byte " << i << " is " << int(after[i]) << ", expected "
                          << int(expected[i]);
            // One differing byte is enough, as shifted data would otherwise report thousands.
            break;
        }
    }
    rkMemoryFileRemove(name.c_str());
}

// The range follows the table's size, so a new row runs without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, DeleteTable,
                         ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]));

// A directory write that comes back short is reported, not taken for success.
TEST(DeletePage, ShortDirectoryWriteIsAWriteError)
{
    const RkFilter& module = fixture::module();
    std::string name = fixture::memoryName("delete-short");
    fixture::putFile(name, threePages());
    FilterDeleteRequest request{name.c_str(), 2};
    rkReset();
    // The table demands that a failing row writes nothing, but here a write does take place and
    // only its length is wrong.
    rkFaultPlan(RK_CALL_WRITE, 1, RK_FAULT_SHORT);
    EXPECT_EQ(module.fltDeletePage(&request), ERROR_WRITE);
    EXPECT_EQ(rkFaultFired(), 1);
    rkFaultClear();
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    rkMemoryFileRemove(name.c_str());
}

TEST(DeletePage, NullRequestTouchesNothing)
{
    const RkFilter& module = fixture::module();
    rkReset();
    EXPECT_EQ(module.fltDeletePage(nullptr), ERROR_INVALID_ARGUMENT);
    // Covers every call kind by its counter, so a new kind below RK_CALL_KIND_COUNT is checked
    // too.
    for (int kind = 0; kind < RK_CALL_KIND_COUNT; ++kind) {
        EXPECT_EQ(rkCallCount(static_cast<RkCallKind>(kind)), 0u);
    }
}

}  // namespace
