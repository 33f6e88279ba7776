/*
 * Reduces the tool's help output and the manual's source to plain text and lists of names that
 * tests can compare. The help functions run the built tool at each call, while manualText reads
 * the page at PCXTOOL_MANUAL and strips its markup. That stripping has to come before manualPart
 * cuts out a section and optionsIn collects its options, because escaped hyphens would not be
 * recognised. missing then words the difference between two sets for a failure message.
 */
#include "manual_lists.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tool_support.h"

namespace tooltest {

namespace {

// A file that cannot be opened reads as an empty text.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isLower(char c)
{
    return c >= 'a' && c <= 'z';
}

bool isLetter(char c)
{
    return isLower(c) || (c >= 'A' && c <= 'Z');
}

// Every occurrence of from in text replaced with to.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // replaced again. from must not be empty, or the loop would never end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The word of lower-case letters and hyphens at text[at], without trailing hyphens.
std::string lowerWordAt(const std::string& text, size_t at)
{
    size_t end = at;
    while (end < text.size() && (isLower(text[end]) || text[end] == '-'))
        ++end;
    // Hyphens inside a word stay, those at its end go: "dry-run-" gives "dry-run".
    while (end > at && text[end - 1] == '-')
        --end;
    return text.substr(at, end - at);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<std::string> helpCommands()
{
    std::vector<std::string> commands;
    bool inList = false;
    for (const std::string& line : linesOf(runTool("--help").out)) {
        if (line == "Commands:") {
            inList = true;
            continue;
        }
        // Only an empty line after the heading ends the list; earlier ones are passed over.
        if (inList && line.empty())
            break;
        // An entry starts two spaces in; its continuation lines further.
        if (!inList || line.size() < 3 || line.compare(0, 2, "  ") != 0 || !isLower(line[2]))
            continue;
        // In "  info FILE" the space is found at 6, which leaves four characters. Without a space
        // the length is huge and substr takes the rest of the line.
        std::string name = line.substr(2, line.find(' ', 2) - 2);
        // Drops a name repeated by the entry right after it, so a command with several entries in
        // a row is listed once.
        if (commands.empty() || commands.back() != name)
            commands.push_back(name);
    }
    return commands;
}

std::string commandHelpText(const std::string& command)
{
    return runTool("help " + command).out;
}

Names optionsIn(const std::string& text)
{
    // An option starts a word: after a space, a bracket, a bar, a comma or
    // a quote, never inside a name such as scan-01.png.
    const std::string starts = " \t\n[(|,'\"";
    Names names;
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != '-' || (at > 0 && starts.find(text[at - 1]) == std::string::npos))
            continue;
        if (text[at + 1] == '-') {
            if (at + 2 >= text.size() || !isLower(text[at + 2]))
                continue;
            // The word ends at the first character that is neither a lower-case letter nor a
            // hyphen, so "--page=N" gives "--page". A single letter after two hyphens is not
            // taken.
            const std::string name = lowerWordAt(text, at + 2);
            if (name.size() >= 2)
                names.insert("--" + name);
            // The second hyphen is visited next, but the hyphen before it is not among starts, so
            // it cannot begin a short option.
            continue;
        }
        // A short option is one letter standing alone: "-o FILE" counts, "-rf", "-j4" and "-x-y"
        // do not. The end of the text counts as a space.
        const char after = at + 2 < text.size() ? text[at + 2] : ' ';
        if (isLetter(text[at + 1]) && !isLetter(after) && !(after >= '0' && after <= '9') &&
            after != '-')
            names.insert(text.substr(at, 2));
    }
    return names;
}

std::string usageLines(const std::string& help)
{
    const size_t end = help.find("\n\n");
    return end == std::string::npos ? help : help.substr(0, end);
}

std::string manualText()
{
    std::string text;
    for (const std::string& line : linesOf(readFile(PCXTOOL_MANUAL))) {
        // Comment lines go first, so that options mentioned in them are not taken for documented
        // ones.
        if (line.rfind(".\\\"", 0) == 0)
            continue;
        text += line + "\n";
    }
    // With the fonts gone and the hyphens unescaped, "\fB\-\-page\fR" reads "--page".
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"})
        text = replaced(text, font, "");
    return replaced(text, "\\-", "-");
}

std::string manualPart(const std::string& manual, const std::string& macro,
                       const std::string& name)
{
    // The newlines on both sides demand a whole line, so ".SH OPTIONS" does not match a longer
    // heading that begins the same way.
    const std::string heading = "\n" + macro + " " + name + "\n";
    const size_t start = manual.find(heading);
    if (start == std::string::npos)
        return "";
    // Starts at the newline that ends the heading itself, so a heading on the very next line is
    // still found. npos is the largest value, so the minimum below picks whichever heading exists.
    size_t end = manual.find("\n.SH ", start + heading.size() - 1);
    if (macro == ".SS")
        end = std::min(end, manual.find("\n.SS ", start + heading.size() - 1));
    return manual.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> subsectionNames(const std::string& part)
{
    std::vector<std::string> names;
    const std::string heading = "\n.SS ";
    // The added newline lets a heading on the first line of the part match as well.
    const std::string text = "\n" + part;
    for (size_t at = text.find(heading); at != std::string::npos; at = text.find(heading, at + 1)) {
        const size_t start = at + heading.size();
        names.push_back(text.substr(start, text.find_first_of(" \n", start) - start));
    }
    return names;
}

std::string missing(const Names& wanted, const Names& have)
{
    std::string list;
    for (const std::string& name : wanted)
        if (have.count(name) == 0)
            list += (list.empty() ? "" : ", ") + name;
    return list;
}

}  // namespace tooltest
