/*
 * Builds a comparison key for names and trims UTF-8 text. FoldedName decomposes each character
 * (Hangul by arithmetic, the rest from the generated tables), orders combining marks, case folds
 * from a second table, then decomposes again. FitUtf8 cuts text to a byte limit on a character
 * boundary.
 */
#include "utils/NameFold.h"

#include <algorithm>
#include <cstdint>

#include "korvel/StringUtil.h"

namespace pontis {

namespace {

// Replaces code with length characters starting at start in the matching pool; Find's binary
// search needs each table sorted by code.
struct Mapping {
  char32_t code;
  uint16_t start;  // into the table's pool
  uint8_t length;
};

// Characters first through last share one class; CombiningClass's search needs ranges sorted by
// last, and any character outside every range has class 0.
struct ClassRange {
  char32_t first;
  char32_t last;
  uint8_t combiningClass;
};

#include "utils/NameFoldData.inc"

// Hangul syllables decompose by arithmetic, not by table.
constexpr char32_t kSyllableBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161,
                   kTrailBase = 0x11A7;
constexpr int kVowels = 21, kTrails = 28, kSyllables = 19 * kVowels * kTrails;

template <size_t N>
const Mapping* Find(const Mapping (&table)[N], char32_t c) {
  const Mapping* end = table + N;
  const Mapping* it =
      std::lower_bound(table, end, c, [](const Mapping& m, char32_t v) { return m.code < v; });
  return it != end && it->code == c ? it : nullptr;
}

int CombiningClass(char32_t c) {
  const ClassRange* end = kClasses + sizeof kClasses / sizeof kClasses[0];
  const ClassRange* it = std::lower_bound(
      kClasses, end, c, [](const ClassRange& r, char32_t v) { return r.last < v; });
  return it != end && it->first <= c ? it->combiningClass : 0;
}

void AppendDecomposed(std::u32string& out, char32_t c) {
  if (c >= kSyllableBase && c < kSyllableBase + kSyllables) {
    const int index = static_cast<int>(c - kSyllableBase);
    out.push_back(kLeadBase + index / (kVowels * kTrails));
    out.push_back(kVowelBase + index % (kVowels * kTrails) / kTrails);
    // U+AC01 gives index 1: lead 0x1100, vowel 0x1161, and since 1 % 28 is 1, trail 0x11A8; a
    // remainder of zero adds no trail.
    if (index % kTrails) out.push_back(kTrailBase + index % kTrails);
    return;
  }
  if (const Mapping* m = Find(kDecompositions, c)) {
    out.append(kDecompositionsPool + m->start, m->length);
    return;
  }
  out.push_back(c);
}

// Full canonical decomposition: every character decomposed, then each run
// of combining marks put in the order of its classes (stable).
std::u32string Decomposed(const std::u32string& text) {
  std::u32string out;
  for (char32_t c : text) AppendDecomposed(out, c);
  size_t i = 0;
  while (i < out.size()) {
    if (CombiningClass(out[i]) == 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < out.size() && CombiningClass(out[end]) != 0) ++end;
    std::stable_sort(out.begin() + i, out.begin() + end, [](char32_t a, char32_t b) {
      return CombiningClass(a) < CombiningClass(b);
    });
    i = end;
  }
  return out;
}

}  // namespace

std::wstring FoldedName(const std::string& utf8) {
  const std::wstring wide = StringUtil::FromUTF8Str(utf8);
  // Each wchar_t is widened to one char32_t as it stands.
  std::u32string text(wide.begin(), wide.end());
  // Decomposed, folded, decomposed again: folding may yield characters
  // that decompose, or marks out of order.
  text = Decomposed(text);
  std::u32string folded;
  for (char32_t c : text) {
    if (const Mapping* m = Find(kFolds, c))
      folded.append(kFoldsPool + m->start, m->length);
    else
      folded.push_back(c);
  }
  folded = Decomposed(folded);
  return std::wstring(folded.begin(), folded.end());
}

std::string FitUtf8(const std::string& text, size_t limit, bool keepEnd) {
  if (text.size() <= limit) return text;
  auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  if (keepEnd) {
    // With 10 bytes and limit 4 the cut starts at 6, then moves forward past continuation bytes,
    // so the result may be shorter than limit or even empty.
    size_t begin = text.size() - limit;
    while (begin < text.size() && continuation(begin)) ++begin;
    return text.substr(begin);
  }
  size_t end = limit;
  while (end > 0 && continuation(end)) --end;
  return text.substr(0, end);
}

}  // namespace pontis
