// pcxtool info: what each page of a PCX or DCX file holds.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "files/standard_streams.h"
#include "host/problems.h"

namespace pcxtool {

const std::vector<OptionSpec> INFO_OPTIONS = {
    {"page", true},
    {"json", false},
};

namespace {

// Length of the UTF-8 sequence starting at text[at], or 0 if it is not one.
size_t utf8Length(const std::string& text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(at);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                    : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and values above U+10FFFF are no UTF-8.
    uint8_t second = length > 1 ? byte(at + 1) : 0;
    if ((length == 2 && lead < 0xC2) || (lead == 0xE0 && second < 0xA0) ||
        (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90) || lead > 0xF4)
        return 0;
    return length;
}

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t length = utf8Length(text, i); length != 0) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string pageJson(const PageInfo& info)
{
    return "{\"page\": " + std::to_string(info.page) + ", \"width\": " + std::to_string(info.width) +
           ", \"height\": " + std::to_string(info.height) +
           ", \"bitsPerPixel\": " + std::to_string(info.bitsPerPixel) +
           ", \"xResolution\": " + std::to_string(info.xResolution) +
           ", \"yResolution\": " + std::to_string(info.yResolution) +
           ", \"sizeInBytes\": " + std::to_string(info.uncompressedBytes) +
           ", \"compression\": " + jsonString(info.compression) + "}";
}

std::string pageText(const PageInfo& info)
{
    return "page " + std::to_string(info.page) + " of " + std::to_string(info.pages) + ": " +
           std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
           std::to_string(info.bitsPerPixel) + (info.bitsPerPixel == 1 ? " bit" : " bits") +
           " per pixel, " +
           std::to_string(info.xResolution) + " x " + std::to_string(info.yResolution) +
           " dpi, " + std::to_string(info.uncompressedBytes) +
           " bytes uncompressed, compression: " + info.compression;
}

// A page fltInfo refused, in the listing: in JSON an object with an
// "error" string.
std::string damagedJson(int32_t page, const std::string& why)
{
    return "{\"page\": " + std::to_string(page) + ", \"error\": " + jsonString(why) + "}";
}

std::string damagedText(int32_t page, int32_t pages, const std::string& why)
{
    return "page " + std::to_string(page) + " of " + std::to_string(pages) + ": damaged: " + why;
}

// "page 2 of 3 is damaged", "pages 2 and 5 of 9 are damaged".
std::string damagedSummary(const std::vector<int32_t>& damaged, int32_t pages)
{
    return pageList(damaged) + " of " + std::to_string(pages) + (damaged.size() == 1 ? " is" : " are") +
           " damaged";
}

}  // namespace

namespace {

// A file that cannot be listed: its line on stderr, and in JSON an object
// with an "error" string in its place in the listing.
bool failedFile(bool json, const std::string& file, const std::string& error)
{
    if (json)
        std::printf("{\"file\": %s, \"error\": %s}\n", jsonString(givenName(file)).c_str(),
                    jsonString(shownNames(error)).c_str());
    std::fflush(stdout);
    fail(error);
    return false;
}

// One file's listing: its header line and a line for each page, or in JSON
// one object on one line. false when the file, or a page of it, failed.
bool listFile(const Arguments& arguments, Context* context, const std::string& file)
{
    const bool json = arguments.has("json");
    std::string error;
    int32_t pages = 0;
    int32_t first = 1;
    if (!holdFile(file, HoldKind::READ, holdWait(arguments, *context), &context->holds, &error) ||
        !countReadablePages(context, file, &pages, &error) ||
        (arguments.has("page") &&
         !choosePage(file, arguments.value("page"), pages, true, &first, &error))) {
        return failedFile(json, file, error);
    }
    const int32_t last = arguments.has("page") ? first : pages;
    const bool container = lookAt(file).kind == FileKind::DCX;
    if (!json)
        std::printf("%s: %s, %d %s\n", shownNames(file).c_str(), container ? "DCX file" : "PCX file",
                    pages, pages == 1 ? "page" : "pages");
    // A page that cannot be described takes its place in the listing, and
    // the others are still described.
    std::vector<std::string> described;
    std::vector<int32_t> damaged;
    for (int32_t page = first; page <= last; ++page) {
        PageInfo info;
        if (int32_t rc = hostInfo(context->host, file, page, &info); rc != SUCCESS) {
            const std::string why = shownNames(infoProblem(file, page, rc));
            damaged.push_back(page);
            if (json)
                described.push_back(damagedJson(page, why));
            else
                std::printf("%s\n", damagedText(page, pages, why).c_str());
        } else if (json) {
            described.push_back(pageJson(info));
        } else {
            std::printf("%s\n", pageText(info).c_str());
        }
    }
    if (json) {
        std::string out = "{\"file\": " + jsonString(givenName(file)) + ", \"pages\": " +
                          std::to_string(pages) + ", \"page\": [";
        for (size_t i = 0; i < described.size(); ++i)
            out += (i == 0 ? "" : ", ") + described[i];
        std::printf("%s]}\n", out.c_str());
    }
    std::fflush(stdout);
    if (!damaged.empty()) {
        fail(file + ": " + damagedSummary(damaged, pages));
        return false;
    }
    return true;
}

}  // namespace

int commandInfo(const Arguments& arguments, Context* context)
{
    if (arguments.positional.empty())
        return usageError("info", "expects one FILE or more");
    std::string error;
    if (arguments.has("page") && !pageSyntaxOk(arguments.value("page"), true, &error))
        return usageError("info", error);
    if (readsStandardInputTwice(arguments.positional))
        return usageError("info", "standard input (-) is read once; it is given twice");
    // Each file is listed in turn; one that fails has its line on stderr,
    // and the others are still listed.
    bool allListed = true;
    for (const std::string& name : arguments.positional) {
        std::string file;
        allListed = (spoolInput(name, &file, &error) ? listFile(arguments, context, file)
                                                     : failedFile(arguments.has("json"), name, error)) &&
                    allListed;
    }
    return allListed ? EXIT_OK : EXIT_FAILED;
}

}  // namespace pcxtool
