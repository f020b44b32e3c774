#pragma once
// Matching an abbreviated control word against a list of words.
#include <string>
#include <string_view>

// word_list holds entries each preceded by one blank (" !Switch !Poll !Mode !Send").
// The word loses its leading white space and is upper-cased. When it has at least
// minimum_length characters and some entry starts with it (letter case aside; the first such
// entry wins), the word becomes that whole entry in the list's letter case, *index (when
// given) its 1-based position, and the answer is true.
bool MatchControlWord(std::string& word, std::string_view word_list, int minimum_length,
                      int* index);
