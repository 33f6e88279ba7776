/*
 * Finds the known name nearest to a mistyped word by counting edits against each candidate, and
 * wraps it in a hint; an empty string means no match at both levels.
 */
#include "cli/suggest.h"

#include <algorithm>

namespace pcxtool {

namespace {

// Edits from a to b, a swap of neighbours counting as one (optimal string
// alignment distance).
size_t editDistance(const std::string& a, const std::string& b)
{
    const size_t rows = a.size() + 1;
    const size_t columns = b.size() + 1;
    // Row-major table: d[i * columns + j] is the edits from the first i letters of a to the first
    // j of b.
    std::vector<size_t> d(rows * columns);
    for (size_t i = 0; i < rows; ++i)
        d[i * columns] = i;
    for (size_t j = 0; j < columns; ++j)
        d[j] = j;
    for (size_t i = 1; i < rows; ++i) {
        for (size_t j = 1; j < columns; ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            size_t best = std::min({d[(i - 1) * columns + j] + 1, d[i * columns + j - 1] + 1,
                                    d[(i - 1) * columns + j - 1] + change});
            // For "pcx" and "pxc" at i = j = 3, the cell two back on the diagonal is 0, so the
            // swap costs 1 where two changes cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, d[(i - 2) * columns + j - 2] + 1);
            d[i * columns + j] = best;
        }
    }
    return d[rows * columns - 1];
}

}  // namespace

std::string nearestName(const std::string& word, const std::vector<std::string>& candidates)
{
    constexpr size_t MOST_EDITS = 2;
    std::string nearest;
    size_t nearestEdits = MOST_EDITS + 1;
    for (const std::string& candidate : candidates) {
        const size_t edits = editDistance(word, candidate);
        // Strictly less, so the first of equally near candidates wins. The size test stops a
        // two-letter word from matching at 2 edits, and an empty word from matching at all.
        if (edits < nearestEdits && edits < word.size()) {
            nearest = candidate;
            nearestEdits = edits;
        }
    }
    return nearest;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates,
                       const std::string& before, const std::string& after)
{
    const std::string nearest = nearestName(word, candidates);
    return nearest.empty() ? std::string() : " (did you mean " + before + nearest + after + "?)";
}

}  // namespace pcxtool
