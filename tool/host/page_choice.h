// The page a "--page" value names.
#ifndef PCXTOOL_HOST_PAGE_CHOICE_H
#define PCXTOOL_HOST_PAGE_CHOICE_H

#include <cstdint>
#include <string>
#include <vector>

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

// A list of pages as written: "N", "last", "A-B" (either end may be
// "last"), or a comma list of those ("1,3,5-7").
struct PageSpan {
    int64_t first = 0;  // PAGE_LAST for "last"
    int64_t last = 0;
};
constexpr int64_t PAGE_LAST = INT64_MIN;

struct PageList {
    std::string text;
    std::vector<PageSpan> spans;
    bool several = false;  // written as a range or a comma list, not as one page
};

// Reads a page list; on failure a usage message starting with label (such
// as "--page 0" or "book.dcx[0]").
bool parsePageList(const std::string& label, const std::string& text, PageList* list,
                   std::string* error);

// The pages a list names in a file of pages, ascending and each once; a
// page past the end is refused, naming the file's page count.
bool choosePages(const std::string& file, const PageList& list, int32_t pages,
                 std::vector<int32_t>* chosen, std::string* error);

}  // namespace pcxtool

#endif
