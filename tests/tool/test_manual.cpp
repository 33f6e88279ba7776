// The manual page pcxtool(1) against the built tool's help: it renders
// without warnings, and it describes every command and option the help
// lists, and no other.
#include <sstream>

#include "manual_lists.h"
#include "tool_support.h"

using namespace tooltest;

namespace {

Names asNames(const std::vector<std::string>& list)
{
    return Names(list.begin(), list.end());
}

}  // namespace

TEST(Manual, RendersWithoutWarningsWithinEightyColumns)
{
    const std::string page = q(PCXTOOL_MANUAL);
    ToolRun groff = runCommand("groff -man -ww -z " + page);
    EXPECT_EQ(groff.exitCode, 0) << groff.err;
    EXPECT_EQ(groff.err, "");
    ToolRun man = runCommand("MANWIDTH=80 MAN_KEEP_FORMATTING= man -l --warnings " + page);
    ASSERT_EQ(man.exitCode, 0) << man.err;
    EXPECT_EQ(man.err, "");
    for (const char* heading : {"\nSYNOPSIS\n", "\nCOMMANDS\n", "\nEXIT STATUS\n", "\nEXAMPLES\n"})
        EXPECT_NE(man.out.find(heading), std::string::npos) << heading;
    std::istringstream lines(man.out);
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // man counts columns, not the bytes of its UTF-8 hyphens and quotes.
        size_t columns = 0;
        for (unsigned char c : line)
            columns += (c & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << "line " << number << ": " << line;
    }
}

TEST(Manual, DescribesEveryCommandTheHelpLists)
{
    const std::vector<std::string> commands = helpCommands();
    ASSERT_GE(commands.size(), 5u) << runTool("--help").out;
    const std::string manual = manualText();
    const Names described = asNames(subsectionNames(manualPart(manual, ".SH", "COMMANDS")));
    EXPECT_EQ(missing(asNames(commands), described), "") << "commands the manual lacks";
    EXPECT_EQ(missing(described, asNames(commands)), "") << "commands the help lacks";
}

TEST(Manual, NamesEveryOptionTheHelpNames)
{
    std::string help = runTool("--help").out;
    for (const std::string& command : helpCommands()) {
        const std::string text = commandHelpText(command);
        ASSERT_NE(text.find("usage: pcxtool " + command), std::string::npos) << command;
        help += text;
    }
    const Names inHelp = optionsIn(help);
    const Names inManual = optionsIn(manualText());
    ASSERT_TRUE(inHelp.count("--max-pixels") && inHelp.count("-V")) << help;
    EXPECT_EQ(missing(inHelp, inManual), "") << "options the manual lacks";
    EXPECT_EQ(missing(inManual, inHelp), "") << "options the help lacks";
}

// Each command's usage lines and the synopsis that opens its part of the
// manual name the same options.
TEST(Manual, EachCommandHasTheOptionsOfItsUsage)
{
    const std::string manual = manualText();
    for (const std::string& command : helpCommands()) {
        const Names usage = optionsIn(usageLines(commandHelpText(command)));
        const std::string part = manualPart(manual, ".SS", command);
        ASSERT_FALSE(part.empty()) << command;
        const Names synopsis = optionsIn(part.substr(0, part.find("\n.PP\n")));
        EXPECT_FALSE(usage.empty()) << command;
        EXPECT_EQ(missing(usage, synopsis), "") << command << ": options its manual part lacks";
        EXPECT_EQ(missing(synopsis, usage), "") << command << ": options its usage lacks";
        // Every option of the usage is described somewhere in the part too.
        EXPECT_EQ(missing(usage, optionsIn(part.substr(part.find("\n.PP\n")))), "")
            << command << ": options its manual part names only in the synopsis";
    }
}
