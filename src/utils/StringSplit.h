// Splitting text at a delimiter, for narrow and wide text alike. Added to
// the utility library's StringUtil namespace, which is open for helpers.
#ifndef PONTIS_SRC_UTILS_STRINGSPLIT_H_
#define PONTIS_SRC_UTILS_STRINGSPLIT_H_

#include <string>
#include <vector>

namespace StringUtil {

// Appends the pieces of |text| between occurrences of |delimiter| to
// |pieces| (which is not cleared): occurrences are taken left to right
// without overlapping, empty pieces are kept, and the rest after the last
// occurrence is always appended, so n occurrences give n + 1 pieces. An
// empty text appends nothing. An empty delimiter would never advance: the
// whole text is then the one piece.
template <class Text>
void Split(const Text& text, const Text& delimiter, std::vector<Text>& pieces) {
  if (text.empty()) return;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return;
  }
  typename Text::size_type start = 0;
  for (;;) {
    const typename Text::size_type at = text.find(delimiter, start);
    if (at == Text::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  pieces.push_back(text.substr(start));
}

}  // namespace StringUtil

#endif  // PONTIS_SRC_UTILS_STRINGSPLIT_H_
