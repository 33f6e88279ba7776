// Shared pieces of the fuzz harnesses.
#include "fuzz/harness_support.h"

#include <cstring>

#include "filter/result_codes.h"
#include "kernel/kernel_api.h"
#include "ops/pcx_ops.h"

namespace fuzz {

namespace {

// Wraps the module's info and load workers and the reference kernel's memory files so that a
// harness can run an operation in one call and then check its results. infoOf and loadInto build
// the request records on their own stack and return the worker's result code, while samePixels and
// expectReleased judge what the operation left behind.
int32_t KERNEL_CALL moduleInfo(FilterInfoRequest* request)
{
    return pcxInfo(request);
}

// The reference line callback, noting each row's flags in the vector userData points to.
int32_t KERNEL_CALL noteFlagsAndStore(void* userData, BitmapDescriptor* bitmap,
                                      const uint8_t* rowData, int32_t rowFlags,
                                      int32_t rowIndex, int32_t rowCount, void* callbackArg)
{
    if (userData != nullptr)
        static_cast<std::vector<int32_t>*>(userData)->push_back(rowFlags);
    return rkLineCallback(userData, bitmap, rowData, rowFlags, rowIndex, rowCount, callbackArg);
}

}  // namespace

void expectReleased(Checks& checks, const char* operation)
{
    checks.expect(rkOutstandingBlocks() == 0,
                  std::string(operation) + " left " + std::to_string(rkOutstandingBlocks()) +
                      " blocks outstanding");
    checks.expect(rkOpenHandles() == 0, std::string(operation) + " left " +
                                            std::to_string(rkOpenHandles()) + " handles open");
}

void putFile(const char* name, const uint8_t* data, size_t size)
{
    // An empty buffer may come with a null pointer, so a zero-length file is given the address of
    // a real byte instead.
    static const uint8_t nothing = 0;
    rkMemoryFileSet(name, size != 0 ? data : &nothing, size);
}

Bytes getFile(const char* name)
{
    // The first call, without a buffer, only asks for the size. A missing file and an empty one
    // both return no bytes; fileExists tells them apart.
    int64_t size = rkMemoryFileGet(name, nullptr, 0);
    if (size <= 0)
        return {};
    Bytes bytes(static_cast<size_t>(size));
    rkMemoryFileGet(name, bytes.data(), bytes.size());
    return bytes;
}

bool fileExists(const char* name)
{
    return rkMemoryFileGet(name, nullptr, 0) >= 0;
}

int32_t infoOf(const char* name, int32_t page, FileInfoRecord* info)
{
    std::memset(info, 0, sizeof *info);
    // Set after the memset, which would otherwise wipe it.
    info->structSize = FILE_INFO_RECORD_SIZE;
    int32_t handle = kernelOpen(name, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1)
        return ERROR_OPEN;
    PageOptions options;
    FilterInfoRequest request;
    rkInfoRequest(&request, &options, handle, info, page);
    int32_t rc = pcxInfo(&request);
    kernelClose(handle);
    return rc;
}

int32_t loadInto(const char* name, int32_t page, BitmapDescriptor* bitmap,
                 uint32_t readBufferSize, std::vector<int32_t>* rowFlags)
{
    PageOptions options;
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, name, page, bitmap, readBufferSize);
    request.lineCallback = noteFlagsAndStore;
    request.userData = rowFlags;
    return pcxLoad(&request);
}

void useModuleAsProbe()
{
    // Static because the kernel is handed its address, which must stay valid after this returns;
    // repeated calls pass the same one.
    static const RkFilter probe = [] {
        RkFilter filter{};
        filter.fltInfo = moduleInfo;
        return filter;
    }();
    rkSetProbeFilter(&probe);
}

int32_t pixelBytes(int32_t width, int32_t bitsPerPixel)
{
    // 13 pixels of 1 bit need (13 + 7) / 8 = 2 bytes. The 64-bit product keeps a large width from
    // overflowing.
    return static_cast<int32_t>((static_cast<int64_t>(width) * bitsPerPixel + 7) / 8);
}

int32_t lastByteBits(int32_t width, int32_t bitsPerPixel)
{
    int64_t bits = static_cast<int64_t>(width) * bitsPerPixel % 8;
    return bits == 0 ? 8 : static_cast<int32_t>(bits);
}

bool samePixels(const uint8_t* a, const uint8_t* b, int32_t width, int32_t bitsPerPixel,
                bool complemented)
{
    int32_t bytes = pixelBytes(width, bitsPerPixel);
    uint8_t flip = complemented ? 0xFF : 0x00;
    for (int32_t i = 0; i < bytes; ++i) {
        uint8_t mask = 0xFF;
        // Bits past the last pixel are padding and may differ. For 13 one-bit pixels the last byte
        // uses 5 bits, so the mask is 0xF8.
        if (i == bytes - 1)
            mask = static_cast<uint8_t>(0xFF << (8 - lastByteBits(width, bitsPerPixel)));
        if (((a[i] ^ b[i] ^ flip) & mask) != 0)
            return false;
    }
    return true;
}

}  // namespace fuzz
