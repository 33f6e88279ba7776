#include "manual_lists.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "tool_support.h"

namespace tooltest {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
    const std::regex entry("^  ([a-z]+)( |$)");
    std::vector<std::string> commands;
    bool inList = false;
    for (const std::string& line : linesOf(runTool("--help").out)) {
        if (line == "Commands:") {
            inList = true;
            continue;
        }
        if (inList && line.empty())
            break;
        std::smatch match;
        if (inList && std::regex_search(line, match, entry) &&
            (commands.empty() || commands.back() != match[1].str()))
            commands.push_back(match[1].str());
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
    const std::regex option("(^|[\\s\\[(|,'\"])(--[a-z][a-z-]*[a-z]|-[A-Za-z])(?![A-Za-z0-9-])");
    Names names;
    for (std::sregex_iterator at(text.begin(), text.end(), option), end; at != end; ++at)
        names.insert((*at)[2].str());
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
        if (line.rfind(".\\\"", 0) == 0)
            continue;
        text += line + "\n";
    }
    text = std::regex_replace(text, std::regex("\\\\f[BIRP]"), "");
    text = std::regex_replace(text, std::regex("\\\\-"), "-");
    return text;
}

std::string manualPart(const std::string& manual, const std::string& macro,
                       const std::string& name)
{
    const std::string heading = "\n" + macro + " " + name + "\n";
    const size_t start = manual.find(heading);
    if (start == std::string::npos)
        return "";
    size_t end = manual.find("\n.SH ", start + heading.size() - 1);
    if (macro == ".SS")
        end = std::min(end, manual.find("\n.SS ", start + heading.size() - 1));
    return manual.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> subsectionNames(const std::string& part)
{
    std::vector<std::string> names;
    const std::regex heading("(^|\n)\\.SS ([^ \n]+)");
    for (std::sregex_iterator at(part.begin(), part.end(), heading), end; at != end; ++at)
        names.push_back((*at)[2].str());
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
