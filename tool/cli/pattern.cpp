/*
 * Reads output names that hold a page number conversion. readConversion parses one conversion, and
 * both validatePattern and formatPattern step through the text with it, so they agree on where
 * each one ends. A pattern has to pass validatePattern before formatPattern gets it.
 */
#include "cli/pattern.h"

namespace pcxtool {

namespace {

constexpr int MAX_WIDTH = 20;

// One "%..." conversion starting at text[at] (the '%').
struct Conversion {
    // False until a conversion is read to its end, so an early return in readConversion is a
    // failure with its reason in why.
    bool valid = false;
    bool literalPercent = false;
    bool zeroPad = false;
    int width = 0;
    size_t length = 0;  // characters from the '%' to the conversion letter
    std::string why;
};

Conversion readConversion(const std::string& text, size_t at)
{
    Conversion c;
    size_t i = at + 1;
    if (i < text.size() && text[i] == '%') {
        c.valid = true;
        c.literalPercent = true;
        c.length = 2;
        return c;
    }
    if (i < text.size() && text[i] == '0') {
        c.zeroPad = true;
        ++i;
    }
    // The limit is tested after each digit, so width never gets past 209 and cannot overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        c.width = c.width * 10 + (text[i] - '0');
        if (c.width > MAX_WIDTH) {
            c.why = "the width of the page number is over " + std::to_string(MAX_WIDTH);
            return c;
        }
        ++i;
    }
    if (i >= text.size()) {
        c.why = "it ends inside a conversion";
        return c;
    }
    char letter = text[i];
    if (letter != 'd' && letter != 'i' && letter != 'u') {
        c.why = std::string("'%") + text.substr(at + 1, i - at) +
                "' is not an integer conversion (use %d, %03d and the like)";
        return c;
    }
    c.valid = true;
    // Counts the '%' and the letter: "%03d" gives 4.
    c.length = i - at + 1;
    return c;
}

}  // namespace

// Looser than validatePattern: a lone '%' or "%x" counts too, though neither is a valid
// conversion.
bool looksLikePattern(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

bool validatePattern(const std::string& pattern, std::string* why)
{
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        Conversion c = readConversion(pattern, i);
        if (!c.valid) {
            *why = c.why;
            return false;
        }
        if (!c.literalPercent)
            ++conversions;
        // One less than the length, as the loop's own step adds the last character.
        i += c.length - 1;
    }
    if (conversions != 1) {
        *why = conversions == 0 ? "it holds no page number conversion such as %d or %03d"
                                : "it holds more than one conversion";
        return false;
    }
    return true;
}

std::string patternForOnePage(const std::string& output, const std::string& hint)
{
    return "'" + output + "' holds a page number conversion, but only one file is written "
           "here (" + hint + "); name OUT without one ('%%' is a percent sign)";
}

// An invalid conversion has length 0, which would keep the loop at the same '%' for ever.
std::string formatPattern(const std::string& pattern, int32_t page)
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i]);
            continue;
        }
        Conversion c = readConversion(pattern, i);
        i += c.length - 1;
        if (c.literalPercent) {
            out.push_back('%');
            continue;
        }
        std::string digits = std::to_string(page);
        // Pads but never cuts: with "%03d" page 7 gives 007 and page 1234 stays 1234.
        if (static_cast<int>(digits.size()) < c.width)
            digits.insert(0, static_cast<size_t>(c.width) - digits.size(), c.zeroPad ? '0' : ' ');
        out += digits;
    }
    return out;
}

}  // namespace pcxtool
