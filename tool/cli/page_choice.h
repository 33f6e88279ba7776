// The page a "--page" value names.
#ifndef PCXTOOL_CLI_PAGE_CHOICE_H
#define PCXTOOL_CLI_PAGE_CHOICE_H

#include <cstdint>
#include <string>

namespace pcxtool {

// Whether a "--page" value is written as a number (or "last" where allowed);
// on failure a usage message.
bool pageSyntaxOk(const std::string& text, bool allowLast, std::string* error);

// A "--page" value: a number from 1 to pages, or "last" where allowed.
bool choosePage(const std::string& file, const std::string& text, int32_t pages, bool allowLast,
                int32_t* page, std::string* error);

// A "--page" value for an insert into a file of pages: a number from 1 to
// pages + 1 (the page the new one becomes).
bool chooseInsertPage(const std::string& file, const std::string& text, int32_t pages,
                      int32_t* page, std::string* error);

}  // namespace pcxtool

#endif
