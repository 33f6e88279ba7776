// Loading the real filter module and probing files through it.
#include <string>

#include "kernel_test.h"
#include "support/fixtures.h"

using fixture::Bytes;

namespace {

using ModuleLoadTest = KernelTest;

// Builds an 8-bit page of 4 by 2 pixels. The seed is the first pixel, the last pixel and the
// trailer's argument, so pages with different seeds differ in content while their geometry stays
// the same.
Bytes smallPage(uint8_t seed)
{
    fixture::HeaderFields fields = fixture::headerFor(4, 2, 8, 1);
    return fixture::page(fields, {{seed, 1, 2, 3}, {4, 5, 6, seed}}, fixture::trailer(seed));
}

TEST_F(ModuleLoadTest, ResolvesEveryExportAndUnloadsCleanly)
{
    RkFilter filter{};
    ASSERT_EQ(rkFilterLoad(PCX_MODULE_PATH, &filter), 1);
    EXPECT_NE(filter.library, nullptr);
    // Asserted rather than expected, because a null pointer here would crash the call to dllMain
    // below.
    ASSERT_NE(filter.dllMain, nullptr);
    EXPECT_NE(filter.fltInfo, nullptr);
    EXPECT_NE(filter.fltLoad, nullptr);
    EXPECT_NE(filter.fltSave, nullptr);
    EXPECT_NE(filter.fltDeletePage, nullptr);
    EXPECT_EQ(filter.dllMain(nullptr, 0, nullptr), 1);
    EXPECT_EQ(filter.fltInfo(nullptr), ERROR_INVALID_ARGUMENT);
    rkFilterUnload(&filter);
    EXPECT_EQ(filter.library, nullptr);
    EXPECT_EQ(filter.fltInfo, nullptr);
    // Unloading the probe filter leaves the probe with none.
    FileInfoRecord info{};
    // The same kind of page probes with SUCCESS in the next test, so ERROR_FORMAT here comes from
    // the absent filter and not from the file's content.
    std::string name = fixture::memoryName("unloaded");
    fixture::putFile(name, smallPage(1));
    EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), ERROR_FORMAT);
}

TEST_F(ModuleLoadTest, ProbesPlainAndMultiPageFiles)
{
    rkSetProbeFilter(&fixture::module());
    struct Case {
        const char* what;
        Bytes file;
        int32_t totalPages;
    };
    const Case cases[] = {
        {"plain", smallPage(1), 1},
        {"container", fixture::dcx({smallPage(1), smallPage(2), smallPage(3)}), 3},
    };
    for (const Case& c : cases) {
        // Each file is probed once under a memory name and once under a scratch path, and both
        // must report the same fields.
        for (bool real : {false, true}) {
            std::string name = real ? fixture::scratchPath("probe") : fixture::memoryName("probe");
            fixture::putFile(name, c.file);
            FileInfoRecord info{};
            info.structSize = FILE_INFO_RECORD_SIZE;
            // The container case expects 3, so the probe has to replace this starting value.
            info.totalPages = 1;
            EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), SUCCESS)
                << c.what;
            EXPECT_EQ(info.format, 1) << c.what;
            EXPECT_EQ(info.width, 4) << c.what;
            EXPECT_EQ(info.height, 2) << c.what;
            EXPECT_EQ(info.bitsPerPixel, 8) << c.what;
            EXPECT_EQ(info.totalPages, c.totalPages) << c.what;
        }
    }
    EXPECT_EQ(rkCallCount(RK_CALL_OPEN), 0u) << "the probe's own open is not the module's";
    EXPECT_GT(rkCallCount(RK_CALL_READ), 0u);
    std::string notPcx = fixture::memoryName("not-pcx");
    // The probe filter is still set at this point, so the refusal is due to the 200 equal bytes.
    fixture::putFile(notPcx, Bytes(200, 0x42));
    FileInfoRecord info{};
    EXPECT_EQ(rkProbeFileInfo(notPcx.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), ERROR_FORMAT);
    // Leaves the probe without a filter when the test ends.
    rkSetProbeFilter(nullptr);
}

}  // namespace
