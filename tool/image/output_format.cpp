/*
 * Both lookups walk one constant table, comparing a row's name with the whole string or with a
 * path's extension, and return a pointer into it that the caller must not free. The list of names
 * for messages comes from the same rows, so a new row reaches all three. The last two functions
 * sort a row by its kind alone.
 */
#include "image/output_format.h"

#include "image/image.h"

namespace pcxtool {

namespace {

constexpr OutputFormat OUTPUT_FORMATS[] = {
    {"png", OutputKind::PNG, false},    {"pnm", OutputKind::NETPBM, false},
    {"pbm", OutputKind::NETPBM, false}, {"pgm", OutputKind::NETPBM, false},
    {"ppm", OutputKind::NETPBM, false}, {"pcx", OutputKind::PCX, false},
    {"dcx", OutputKind::DCX, true},     {"tiff", OutputKind::TIFF, true},
    {"tif", OutputKind::TIFF, true},    {"pdf", OutputKind::PDF, true},
};

}  // namespace

const OutputFormat* outputFormatNamed(const std::string& name)
{
    for (const OutputFormat& format : OUTPUT_FORMATS)
        if (name == format.name)
            return &format;
    return nullptr;
}

const OutputFormat* outputFormatOfName(const std::string& path)
{
    for (const OutputFormat& format : OUTPUT_FORMATS)
        if (hasExtension(path, format.name))
            return &format;
    return nullptr;
}

std::string outputFormatNames()
{
    std::string names;
    const size_t count = sizeof OUTPUT_FORMATS / sizeof OUTPUT_FORMATS[0];
    for (size_t i = 0; i < count; ++i)
        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + OUTPUT_FORMATS[i].name;
    return names;
}

const ImageFormat* pictureWriter(const OutputFormat& format)
{
    if (format.kind != OutputKind::PNG && format.kind != OutputKind::NETPBM)
        return nullptr;
    // The lookup goes by a file name, so one is made up to carry the extension: pgm becomes
    // picture.pgm.
    return formatNamedBy(std::string("picture.") + format.name);
}

bool isDocument(const OutputFormat& format)
{
    // DCX is not among these although its severalPages is true.
    return format.kind == OutputKind::TIFF || format.kind == OutputKind::PDF;
}

}  // namespace pcxtool
