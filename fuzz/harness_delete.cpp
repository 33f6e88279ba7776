// Deletion on arbitrary contents: the result and the whole file afterwards
// must be what the directory model says.
#include <algorithm>
#include <cstring>

#include "dcx/dcx_delete.h"
#include "filter/result_codes.h"
#include "fuzz/harness_model.h"
#include "fuzz/harness_support.h"

namespace fuzz {

namespace {

const char* const DELETE_FILE = "mem:fuzz-delete";

// The result of deleting page `requested`, and the file it leaves.
int32_t expectedDeletion(const Bytes& before, int32_t requested, Bytes* after)
{
    *after = before;
    // Each refusal below returns with *after still the plain copy of the input, so a refused
    // deletion must leave every byte alone.
    ModelDirectory directory = modelDirectory(before.data(), before.size());
    int32_t n = directory.pageCount;
    if (!directory.magic || n < 2)
        return ERROR_NOT_MULTIPAGE;
    // Checked before the page number, so a directory of this many pages is refused whatever page
    // is asked for, -1 included.
    if (n == DCX_MAX_PAGES)
        return ERROR_PAGE_RANGE;
    // -1 stands for the last page; 0 and other negative numbers fail the range check.
    int32_t page = requested == -1 ? n : requested;
    if (page < 1 || page > n)
        return ERROR_PAGE_RANGE;
    // The magic, the n - 1 slots left and a zero slot go back at offset 0.
    size_t written = 4 + 4 * static_cast<size_t>(n);
    // With n = 3 this is 16 bytes: the magic, two slots and the zero slot. A shorter file grows to
    // that size, a longer one keeps its tail.
    if (after->size() < written)
        after->resize(written, 0);
    uint8_t* slots = after->data() + 4;
    // out falls one behind i after the deleted page: with n = 3 and page 2, slots 0 and 2 land in
    // 0 and 1, and slot 2 is then zeroed.
    for (int32_t i = 0, out = 0; i < n; ++i) {
        if (i == page - 1)
            continue;
        uint32_t value = directory.slots[i];
        // Slots are stored low byte first, whatever the host's byte order.
        for (int32_t b = 0; b < 4; ++b)
            slots[4 * out + b] = static_cast<uint8_t>(value >> (8 * b));
        ++out;
    }
    std::memset(slots + 4 * (n - 1), 0, 4);
    return SUCCESS;
}

}  // namespace

Finding deleteInput(const uint8_t* data, size_t size)
{
    Checks checks;
    if (size < DELETE_PARAMETER_BYTES)
        return {};
    rkReset();
    // The signed byte gives -128 to 127, so out-of-range numbers are tried too.
    int32_t page = static_cast<int8_t>(data[0]);
    if ((data[1] & 1) != 0)
        page = -1;
    bool absent = (data[1] & 2) != 0;
    Bytes before(data + DELETE_PARAMETER_BYTES, data + size);
    if (absent)
        rkMemoryFileRemove(DELETE_FILE);
    else
        putFile(DELETE_FILE, before.data(), before.size());

    FilterDeleteRequest request{};
    request.fileName = DELETE_FILE;
    request.pageNumber = page;
    int32_t rc = pcxDeletePage(&request);
    expectReleased(checks, "delete");

    if (absent) {
        checks.expect(rc == ERROR_OPEN, "delete of a missing file gave " + std::to_string(rc));
        checks.expect(!fileExists(DELETE_FILE), "delete created the missing file");
        return checks.finding;
    }
    Bytes expected;
    int32_t expectedRc = expectedDeletion(before, page, &expected);
    checks.expect(rc == expectedRc, "delete of page " + std::to_string(page) + " gave " +
                                        std::to_string(rc) + ", expected " +
                                        std::to_string(expectedRc));
    // Compared after refusals as well, where expected is the untouched input.
    checks.expect(getFile(DELETE_FILE) == expected, "the file after the deletion differs");
    rkMemoryFileRemove(DELETE_FILE);
    return checks.finding;
}

}  // namespace fuzz
