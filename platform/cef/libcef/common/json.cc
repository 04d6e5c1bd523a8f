// JSON for engine values. The writer's output is byte-for-byte what pages
// and stored data have always received from the engine, so its number and
// escaping rules are deliberate, not a matter of taste.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/cef_parser.h"
#include "libcef/common/utf8.h"
#include "libcef/common/values_impl.h"

using cef_internal::Datum;
using cef_internal::DictStorage;
using cef_internal::ListStorage;
using cef_internal::Slot;

namespace {

using cef_internal::AppendUTF8;
using cef_internal::NextCodePoint;

// ---------------------------------------------------------------------------
// Writing.

// Shortest text that reads back as |v|: the digits of the shortest
// round-trip form, laid out in fixed notation unless the exponent is small
// (below 1e-4) or large (more than five zeros would be padded), in which
// case "d.ddde+XX" with at least two exponent digits.
std::string FormatShortest(double v) {
  // Sixty-four bytes is more than the longest shortest-form scientific text of a double needs.
  char buf[64];
  // Scientific form with no precision gives the fewest digits that read back as the same double;
  // only the digits and exponent are kept, and the layout is rebuilt below.
  auto res = std::to_chars(buf, buf + sizeof(buf), v,
                           std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // [-]d[.ddd]e(+|-)dd
  std::string out;
  size_t p = 0;
  // The sign is copied first, so the digit scan starts at the first digit.
  if (sci[p] == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  // Collects the significant digits with the point dropped, stopping at 'e'; for 1.25e+01 this
  // gives "125".
  for (; p < sci.size() && sci[p] != 'e'; ++p) {
    if (sci[p] != '.') digits.push_back(sci[p]);
  }
  // The text after 'e' is a signed decimal exponent, such as "+01" or "-05".
  int exp10 = std::atoi(sci.c_str() + p + 1);
  // Position of the decimal point relative to the first digit.
  int decpt = exp10 + 1;
  int ndigits = static_cast<int>(digits.size());

  // Examples: 1e21 gives digits "1" and decpt 22, which is above 1+5, so it prints "1e+21". 1e6
  // (decpt 7) prints "1e+06", but 100000 (decpt 6) stays fixed. 1e-5 (decpt -4) prints "1e-05".
  if (decpt <= -4 || decpt > ndigits + 5) {
    out.push_back(digits[0]);
    if (ndigits > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    // The printed exponent is the original exponent10 again, since decpt added one to it.
    int e = decpt - 1;
    out.push_back(e < 0 ? '-' : '+');
    if (e < 0) e = -e;
    // Exponents are at least two digits: 5 becomes "05", while 123 stays as it is.
    if (e < 10) out.push_back('0');
    out.append(std::to_string(e));
  } else if (decpt <= 0) {
    // For 0.0001 (decpt -3) this gives ".0001"; WriteDouble adds the leading zero.
    out.push_back('.');
    out.append(static_cast<size_t>(-decpt), '0');
    out.append(digits);
  } else {
    // The point goes after the first decpt digits, and only if digits follow it: "125" with decpt
    // 2 gives "12.5".
    for (int i = 0; i < ndigits; ++i) {
      out.push_back(digits[static_cast<size_t>(i)]);
      if (i + 1 == decpt && i + 1 < ndigits) out.push_back('.');
    }
    // Pads whole numbers: "1" with decpt 6 gives "100000". Zero comes in as "0e+00" and leaves
    // here as "0".
    for (int i = ndigits; i < decpt; ++i) out.push_back('0');
  }
  return out;
}

bool WriteDouble(double v, bool omit_type_preservation, std::string& out) {
  // NaN and infinities have no JSON form; the false result makes the whole write fail.
  if (!std::isfinite(v)) return false;
  // With the option, whole values print as integers (3.0 gives "3"). The range check keeps the
  // cast to long long defined: -2^63 is allowed and 2^63 is not.
  if (omit_type_preservation && std::floor(v) == v &&
      v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    out.append(std::to_string(static_cast<long long>(v)));
    return true;
  }
  // Without the option, or for fractions and out-of-range values, the shortest text is used.
  std::string real = FormatShortest(v);
  // Keep the number a double when read back.
  if (real.find_first_of(".eE") == std::string::npos) real.append(".0");
  // JSON wants a digit before the point.
  if (real[0] == '.') {
    real.insert(0, 1, '0');
  } else if (real.size() > 1 && real[0] == '-' && real[1] == '.') {
    real.insert(1, 1, '0');
  }
  out.append(real);
  return true;
}

// Escapes for embedding in script and HTML as well as JSON: "<" so that
// "</script>" cannot end a script block, U+2028/U+2029 because they end
// lines in older script engines.
void WriteString(const std::string& s, std::string& out) {
  // Input is walked one code point at a time, and each code point is either escaped or written
  // again as UTF-8.
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t c = NextCodePoint(s, i);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '<': out.append("\\u003C"); break;
      case 0x2028: out.append("\\u2028"); break;
      case 0x2029: out.append("\\u2029"); break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof(esc), "\\u%04X", static_cast<unsigned>(c));
          out.append(esc);
        } else {
          AppendUTF8(out, c);
        }
    }
  }
  out.push_back('"');
}

class Writer {
 public:
  // Each option flag is reduced to a bool; other bits of |options| are ignored.
  explicit Writer(int options)
      : omit_binary_(options & JSON_WRITER_OMIT_BINARY_VALUES),
        omit_double_type_(options & JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION),
        pretty_(options & JSON_WRITER_PRETTY_PRINT) {}

  // The output pointer is kept for Build. In pretty mode the final newline is added even when the
  // write failed; CefWriteJSON throws the text away in that case.
  bool Write(const Datum& d, std::string& out) {
    out_ = &out;
    bool ok = Build(d, 0);
    if (pretty_) out.push_back('\n');
    return ok;
  }

 private:
  // Depth is bounded by the values' own nesting limit.
  bool Build(const Datum& d, size_t depth) {
    std::string& out = *out_;
    switch (d.type) {
      case VTYPE_NULL:
        out.append("null");
        return true;
      case VTYPE_BOOL:
        out.append(d.b ? "true" : "false");
        return true;
      // Ints print as plain decimal, so they never get the ".0" that doubles do.
      case VTYPE_INT:
        out.append(std::to_string(d.i));
        return true;
      case VTYPE_DOUBLE:
        return WriteDouble(d.d, omit_double_type_, out);
      case VTYPE_STRING:
        WriteString(d.str, out);
        return true;
      // Items of a list are built at the same depth as the list, so pretty mode keeps a list on
      // one line ("[ 1, 2 ]"), and a dictionary inside it indents from the enclosing dictionary's
      // level.
      case VTYPE_LIST: {
        const auto& items = OpenList(d)->items;
        out.push_back('[');
        if (pretty_) out.push_back(' ');
        bool first = true;
        bool ok = true;
        for (const Slot& item : items) {
          // An omitted binary item is skipped before the comma, so it leaves neither a gap nor a
          // doubled comma.
          if (omit_binary_ && item.get().type == VTYPE_BINARY) continue;
          if (!first) {
            out.push_back(',');
            if (pretty_) out.push_back(' ');
          }
          // A failing item does not stop the walk; the false result reaches CefWriteJSON, which
          // then returns an empty string.
          if (!Build(item.get(), depth)) ok = false;
          first = false;
        }
        if (pretty_) out.push_back(' ');
        out.push_back(']');
        return ok;
      }
      case VTYPE_DICTIONARY: {
        // Keys come out in the storage's own iteration order.
        const auto& items = OpenDict(d)->items;
        out.push_back('{');
        if (pretty_) out.push_back('\n');
        bool first = true;
        bool ok = true;
        for (const auto& kv : items) {
          if (omit_binary_ && kv.second.get().type == VTYPE_BINARY) continue;
          if (!first) {
            out.push_back(',');
            if (pretty_) out.push_back('\n');
          }
          // Three spaces per level: a key at depth 0 gets three spaces, and its nested
          // dictionary's keys get six.
          if (pretty_) Indent(depth + 1);
          WriteString(kv.first, out);
          out.push_back(':');
          if (pretty_) out.push_back(' ');
          if (!Build(kv.second.get(), depth + 1)) ok = false;
          first = false;
        }
        // The closing brace goes on its own line at the parent's indent; an empty dictionary
        // prints as "{", a newline, then "}".
        if (pretty_) {
          out.push_back('\n');
          Indent(depth);
        }
        out.push_back('}');
        return ok;
      }
      // Binary has no JSON form. With the omit option, a binary root returns true and writes
      // nothing, which gives an empty result.
      case VTYPE_BINARY:
        return omit_binary_;
      case VTYPE_INVALID:
        return false;
    }
    // Reached only for a type value that none of the cases name.
    return false;
  }

  void Indent(size_t depth) { out_->append(depth * 3, ' '); }

  bool omit_binary_;
  bool omit_double_type_;
  bool pretty_;
  std::string* out_ = nullptr;
};

// ---------------------------------------------------------------------------
// Parsing.

constexpr int kMaxParseDepth = 200;

class Parser {
 public:
  // Only a reference to |text| is kept; the text must outlive the parser.
  Parser(const std::string& text, int options)
      : s_(text), allow_trailing_commas_(options & JSON_PARSER_ALLOW_TRAILING_COMMAS) {}

  // An optional UTF-8 byte-order mark is skipped. Otherwise the root is one value with blanks
  // around it, and anything left over is an error.
  bool Parse(Datum& out) {
    // A byte-order mark may lead the text.
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    SkipBlanks();
    if (!Value(out, 0)) return false;
    SkipBlanks();
    if (pos_ != s_.size()) return Fail(JSON_UNEXPECTED_DATA_AFTER_ROOT);
    return true;
  }

  cef_json_parser_error_t error() const { return error_; }

  // For example "Line: 2, column: 5, Syntax error."; an empty string when there is no error, or
  // for any code not listed.
  std::string message() const {
    const char* what = "";
    switch (error_) {
      case JSON_INVALID_ESCAPE: what = "Invalid escape sequence."; break;
      case JSON_SYNTAX_ERROR: what = "Syntax error."; break;
      case JSON_UNEXPECTED_TOKEN: what = "Unexpected token."; break;
      case JSON_TRAILING_COMMA: what = "Trailing comma not allowed."; break;
      case JSON_TOO_MUCH_NESTING: what = "Too much nesting."; break;
      case JSON_UNEXPECTED_DATA_AFTER_ROOT:
        what = "Unexpected data after root element.";
        break;
      case JSON_UNSUPPORTED_ENCODING:
        what = "Unsupported encoding. JSON must be UTF-8.";
        break;
      case JSON_UNQUOTED_DICTIONARY_KEY:
        what = "Dictionary keys must be quoted.";
        break;
      default: return std::string();
    }
    return "Line: " + std::to_string(error_line_) +
           ", column: " + std::to_string(error_column_) + ", " + what;
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  // At the end of the input, '\0' matches no case in Value and fails every check for a digit or a
  // character, so each caller reports its own error.
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }

  // Only the four JSON blank characters; comments and other spaces are not skipped.
  void SkipBlanks() {
    while (!AtEnd()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool Fail(cef_json_parser_error_t e) {
    if (error_ == JSON_NO_ERROR) {
      error_ = e;
      // Line and column (1-based) of the offending byte.
      error_line_ = 1;
      size_t line_start = 0;
      for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
        if (s_[i] == '\n') {
          ++error_line_;
          line_start = i + 1;
        }
      }
      error_column_ = static_cast<int>(pos_ - line_start) + 1;
    }
    return false;
  }

  // Depth grows only when a container is entered, so the root array or object is depth 1.
  bool Value(Datum& out, int depth) {
    switch (Peek()) {
      case '{': return Object(out, depth + 1);
      case '[': return Array(out, depth + 1);
      case '"': {
        std::string str;
        if (!String(str)) return false;
        out = Datum::String(std::move(str));
        return true;
      }
      case 't': return Literal("true", Datum::Bool(true), out);
      case 'f': return Literal("false", Datum::Bool(false), out);
      case 'n': return Literal("null", Datum(), out);
      default:
        // A number must start with '-' or a digit; "+1" and ".5" are unexpected tokens.
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return Number(out);
        return Fail(JSON_UNEXPECTED_TOKEN);
    }
  }

  bool Literal(const char* word, Datum value, Datum& out) {
    size_t n = std::strlen(word);
    // "tru" fails here, but "trueX" matches "true" and leaves "X" for the caller to reject.
    if (s_.compare(pos_, n, word) != 0) return Fail(JSON_SYNTAX_ERROR);
    pos_ += n;
    out = std::move(value);
    return true;
  }

  bool Object(Datum& out, int depth) {
    // Up to 200 nested containers are accepted; the 201st fails before anything is read.
    if (depth > kMaxParseDepth) return Fail(JSON_TOO_MUCH_NESTING);
    auto dict = std::make_shared<DictStorage>();
    ++pos_;  // '{'
    SkipBlanks();
    if (Peek() == '}') {
      ++pos_;
      out = Datum::Ref(VTYPE_DICTIONARY, std::move(dict));
      return true;
    }
    while (true) {
      // "{,}" and "{a:1}" report an unquoted key, but "{" at the end of the input is a syntax
      // error.
      if (Peek() != '"') {
        if (AtEnd()) return Fail(JSON_SYNTAX_ERROR);
        return Fail(JSON_UNQUOTED_DICTIONARY_KEY);
      }
      std::string key;
      if (!String(key)) return false;
      SkipBlanks();
      if (Peek() != ':') return Fail(JSON_SYNTAX_ERROR);
      ++pos_;
      SkipBlanks();
      Datum value;
      if (!Value(value, depth)) return false;
      cef_internal::SetFresh(*dict, std::move(key), std::move(value));
      SkipBlanks();
      if (Peek() == '}') {
        ++pos_;
        break;
      }
      if (Peek() != ',') return Fail(JSON_SYNTAX_ERROR);
      ++pos_;
      SkipBlanks();
      // A comma followed by '}' is accepted only with JSON_PARSER_ALLOW_TRAILING_COMMAS.
      if (Peek() == '}') {
        if (!allow_trailing_commas_) return Fail(JSON_TRAILING_COMMA);
        ++pos_;
        break;
      }
    }
    out = Datum::Ref(VTYPE_DICTIONARY, std::move(dict));
    return true;
  }

  bool Array(Datum& out, int depth) {
    if (depth > kMaxParseDepth) return Fail(JSON_TOO_MUCH_NESTING);
    auto list = std::make_shared<ListStorage>();
    ++pos_;  // '['
    SkipBlanks();
    if (Peek() == ']') {
      ++pos_;
      out = Datum::Ref(VTYPE_LIST, std::move(list));
      return true;
    }
    while (true) {
      Datum value;
      if (!Value(value, depth)) return false;
      cef_internal::AppendFresh(*list, std::move(value));
      SkipBlanks();
      if (Peek() == ']') {
        ++pos_;
        break;
      }
      if (Peek() != ',') return Fail(JSON_SYNTAX_ERROR);
      ++pos_;
      SkipBlanks();
      if (Peek() == ']') {
        if (!allow_trailing_commas_) return Fail(JSON_TRAILING_COMMA);
        ++pos_;
        break;
      }
    }
    out = Datum::Ref(VTYPE_LIST, std::move(list));
    return true;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Follows JSON number syntax. A leading zero ends the integer part, so "01" reads "0" and leaves
  // "1" for the caller to reject.
  bool Number(Datum& out) {
    const size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++pos_;
    } else {
      return Fail(JSON_SYNTAX_ERROR);
    }
    bool integral = true;
    if (Peek() == '.') {
      integral = false;
      ++pos_;
      // A point needs at least one digit after it ("1." fails), and likewise an exponent ("1e" and
      // "1e+" fail).
      if (!IsDigit(Peek())) return Fail(JSON_SYNTAX_ERROR);
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      integral = false;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!IsDigit(Peek())) return Fail(JSON_SYNTAX_ERROR);
      while (IsDigit(Peek())) ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    // Integral text that fits an int becomes Int; "-0" becomes Int 0, and 3000000000 falls through
    // and becomes a double.
    if (integral) {
      int i = 0;
      auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last) {
        out = Datum::Int(i);
        return true;
      }
    }
    double d = 0.0;
    auto r = std::from_chars(first, last, d);
    // "1e400" has a magnitude exponent of 400 and is refused, with the position moved back so the
    // error points at the start of the number. "1e-400" has -400 and becomes a zero that keeps its
    // sign.
    if (r.ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is refused.
      if (MagnitudeExponent(first, last) >= 0) {
        pos_ = start;
        return Fail(JSON_UNEXPECTED_TOKEN);
      }
      d = (*first == '-') ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) {
      pos_ = start;
      return Fail(JSON_UNEXPECTED_TOKEN);
    }
    out = Datum::Double(d);
    return true;
  }

  // The decimal exponent of the first significant digit of a well-formed
  // number text (negative for magnitudes below 1). Saturates on absurd
  // exponents.
  static long MagnitudeExponent(const char* p, const char* end) {
    // Examples: "123.4e2" has three integer digits, giving 3-1+2 = 4 (1.234e4). "0.00045" has
    // three leading fraction zeros, giving -(3+1) = -4 (4.5e-4).
    if (*p == '-') ++p;
    long int_digits = 0;
    bool seen_nonzero = false;
    for (; p < end && IsDigit(*p); ++p) {
      if (*p != '0') seen_nonzero = true;
      if (seen_nonzero) ++int_digits;
    }
    long lead_zeros = 0;
    bool frac_nonzero = false;
    if (p < end && *p == '.') {
      for (++p; p < end && IsDigit(*p); ++p) {
        if (*p != '0') frac_nonzero = true;
        if (!frac_nonzero) ++lead_zeros;
      }
    }
    long exp = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      bool neg = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      for (; p < end; ++p) {
        // Growth stops once the exponent passes 1e8, so huge exponent texts cannot overflow the
        // long.
        if (exp < 100000000) exp = exp * 10 + (*p - '0');
      }
      if (neg) exp = -exp;
    }
    if (int_digits > 0) return int_digits - 1 + exp;
    if (frac_nonzero) return -(lead_zeros + 1) + exp;
    return -1;  // zero
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool Hex4(unsigned& out) {
    // Needs four hex digits; on a failure the position is left where it was, and the caller
    // reports an invalid escape.
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int h = HexValue(s_[pos_ + static_cast<size_t>(k)]);
      if (h < 0) return false;
      out = (out << 4) | static_cast<unsigned>(h);
    }
    pos_ += 4;
    return true;
  }

  // Bytes other than escapes are copied as they are.
  bool String(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (AtEnd()) return Fail(JSON_SYNTAX_ERROR);
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw control bytes must be escaped inside a string.
      if (static_cast<unsigned char>(c) < 0x20) return Fail(JSON_SYNTAX_ERROR);
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (AtEnd()) return Fail(JSON_INVALID_ESCAPE);
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned unit = 0;
          if (!Hex4(unit)) return Fail(JSON_INVALID_ESCAPE);
          char32_t cp = unit;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            if (s_.compare(pos_, 2, "\\u") != 0) return Fail(JSON_INVALID_ESCAPE);
            pos_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return Fail(JSON_INVALID_ESCAPE);
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return Fail(JSON_INVALID_ESCAPE);
          }
          AppendUTF8(out, cp);
          break;
        }
        default:
          // Steps back so the error column points at the unknown escape letter.
          --pos_;
          return Fail(JSON_INVALID_ESCAPE);
      }
    }
  }

  const std::string& s_;
  bool allow_trailing_commas_;
  size_t pos_ = 0;
  cef_json_parser_error_t error_ = JSON_NO_ERROR;
  int error_line_ = 0;
  int error_column_ = 0;
};

}  // namespace

CefRefPtr<CefValue> CefParseJSONAndReturnError(
    const CefString& json_string,
    cef_json_parser_options_t options,
    cef_json_parser_error_t& error_code_out,
    CefString& error_msg_out) {
  const std::string text = json_string.ToString();
  Parser parser(text, options);
  Datum root;
  // On failure the code and the line/column message come from the first error that was recorded.
  if (!parser.Parse(root)) {
    error_code_out = parser.error();
    error_msg_out = parser.message();
    return nullptr;
  }
  // On success the error outputs are reset, so the caller never sees stale values.
  error_code_out = JSON_NO_ERROR;
  error_msg_out.clear();
  return cef_internal::MakeValue(std::move(root));
}

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string,
                                 cef_json_parser_options_t options) {
  cef_json_parser_error_t code;
  CefString message;
  // The error details are discarded; null alone signals failure.
  return CefParseJSONAndReturnError(json_string, options, code, message);
}

CefString CefWriteJSON(CefRefPtr<CefValue> node,
                       cef_json_writer_options_t options) {
  Datum d;
  // A value that cannot be read as a datum gives an empty string, as does a failed write. The
  // caller cannot tell either apart from an omitted binary root.
  if (!cef_internal::DatumOf(node.get(), d)) return CefString();
  std::string out;
  Writer writer(options);
  if (!writer.Write(d, out)) return CefString();
  return CefString(out);
}
