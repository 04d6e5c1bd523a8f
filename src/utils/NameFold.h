// UTF-8 names: as a case- and normalization-insensitive volume sees them,
// and cut to a length.
#ifndef PONTIS_SRC_UTILS_NAMEFOLD_H_
#define PONTIS_SRC_UTILS_NAMEFOLD_H_

#include <string>

#include "pontis_export.h"

namespace pontis {

// A key under which two UTF-8 names are equal when such a volume takes them
// for one file: case folded (full folding, so it errs towards "equal") and
// in one canonical form, so that composed and decomposed spellings of a
// character meet. Canonically equivalent texts have one decomposed form, as
// they have one composed form, so the key stays decomposed. Ill-formed bytes
// each become U+FFFD.
PONTIS_EXPORT std::wstring FoldedName(const std::string& utf8);

// The first bytes of |text|, or with |keepEnd| the last, that fit in
// |limit|, without cutting a UTF-8 character.
PONTIS_EXPORT std::string FitUtf8(const std::string& text, size_t limit, bool keepEnd = false);

}  // namespace pontis

#endif  // PONTIS_SRC_UTILS_NAMEFOLD_H_
