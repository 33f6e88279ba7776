// The nearest known name to a mistyped one, for "did you mean" hints.
#ifndef PCXTOOL_SUGGEST_H
#define PCXTOOL_SUGGEST_H

#include <string>
#include <vector>

namespace pcxtool {

// The candidate closest to word by edits (a letter added, dropped, changed,
// or two neighbours swapped), when it is close enough to be a slip: at most
// two edits, and fewer than the word has letters. Empty when none is.
std::string nearestName(const std::string& word, const std::vector<std::string>& candidates);

// " (did you mean BEFORE NAME AFTER?)", written without spaces, for the
// nearest candidate, or empty.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates,
                       const std::string& before, const std::string& after);

}  // namespace pcxtool

#endif
