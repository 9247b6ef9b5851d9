#include "forms/core/layout.h"

#include <cctype>
#include <climits>

namespace forms {
namespace {

constexpr int kMaxDepth = 32;  // far beyond any real form; stops runaway nesting

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads the statements of one line. Positions are byte offsets into the line.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : s_(line) {}

  void SkipSpaces() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() {
    SkipSpaces();
    return pos_ >= s_.size();
  }
  bool Accept(char c) {
    SkipSpaces();
    if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
    return false;
  }
  // An identifier, optionally dotted ("Font.Height") when allowDots.
  bool Identifier(std::string& out, bool allowDots) {
    SkipSpaces();
    const size_t start = pos_;
    if (pos_ >= s_.size() || !IsIdentStart(s_[pos_])) return false;
    while (pos_ < s_.size() &&
           (IsIdentChar(s_[pos_]) || (allowDots && s_[pos_] == '.' && pos_ + 1 < s_.size() &&
                                      IsIdentStart(s_[pos_ + 1]))))
      ++pos_;
    out.assign(s_.substr(start, pos_ - start));
    return true;
  }
  bool Value(LayoutValue& v, std::string& error);

 private:
  bool Integer(LayoutValue& v, std::string& error);
  bool String(LayoutValue& v, std::string& error);
  bool Set(LayoutValue& v, std::string& error);

  std::string_view s_;
  size_t pos_ = 0;
};

bool LineReader::Value(LayoutValue& v, std::string& error) {
  SkipSpaces();
  if (pos_ >= s_.size()) return error = "missing value", false;
  const char c = s_[pos_];
  if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return Integer(v, error);
  if (c == '"') return String(v, error);
  if (c == '[') return Set(v, error);
  v.kind = LayoutValue::Kind::Identifier;
  if (Identifier(v.identifier, false)) return true;
  return error = "unreadable value", false;
}

bool LineReader::Integer(LayoutValue& v, std::string& error) {
  const bool negative = s_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_])))
    return error = "bad number", false;
  long long value = 0;
  while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
    value = value * 10 + (s_[pos_++] - '0');
    if (value > INT_MAX + 1LL) return error = "number out of range", false;
  }
  if (pos_ < s_.size() && IsIdentChar(s_[pos_])) return error = "bad number", false;
  v.kind = LayoutValue::Kind::Integer;
  v.integer = negative ? -value : value;
  if (v.integer > INT_MAX) return error = "number out of range", false;
  return true;
}

bool LineReader::String(LayoutValue& v, std::string& error) {
  ++pos_;  // opening quote
  std::string utf8;
  for (;;) {
    if (pos_ >= s_.size()) return error = "unterminated string", false;
    const char c = s_[pos_++];
    if (c == '"') break;
    if (c != '\\') {
      utf8.push_back(c);
      continue;
    }
    if (pos_ >= s_.size()) return error = "unterminated string", false;
    const char e = s_[pos_++];
    if (e == '"' || e == '\\') {
      utf8.push_back(e);
    } else if (e == 'u' && pos_ + 4 <= s_.size()) {
      unsigned cp = 0;
      for (int k = 0; k < 4; ++k) {
        const char h = s_[pos_++];
        if (!std::isxdigit(static_cast<unsigned char>(h))) return error = "bad \\u escape", false;
        cp = cp * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) return error = "bad \\u escape", false;
      char16_t unit = static_cast<char16_t>(cp);
      utf8 += Utf16ToUtf8(std::u16string_view(&unit, 1));
    } else {
      return error = "unknown escape in string", false;
    }
  }
  v.kind = LayoutValue::Kind::String;
  if (!Utf8ToUtf16(utf8, v.text)) return error = "string is not valid UTF-8", false;
  return true;
}

bool LineReader::Set(LayoutValue& v, std::string& error) {
  ++pos_;  // '['
  v.kind = LayoutValue::Kind::Set;
  v.items.clear();
  if (Accept(']')) return true;
  do {
    std::string item;
    if (!Identifier(item, false)) return error = "bad set element", false;
    v.items.push_back(item);
  } while (Accept(','));
  if (!Accept(']')) return error = "expected ']'", false;
  return true;
}

std::string LineError(int line, const std::string& message) {
  return "line " + std::to_string(line) + ": " + message;
}

}  // namespace

LayoutParseResult ParseLayout(std::string_view text) {
  LayoutParseResult result;
  std::vector<LayoutObject*> open;  // innermost last
  bool rootDone = false;
  int lineNo = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // UTF-8 BOM

    LineReader r(line);
    if (r.AtEnd() || r.Accept('#')) continue;
    std::string word;
    if (!r.Identifier(word, true)) return result.error = LineError(lineNo, "expected a statement"), result;

    if (word == "object") {
      LayoutObject object;
      object.line = lineNo;
      if (!r.Identifier(object.name, false) || !r.Accept(':') || !r.Identifier(object.className, false) ||
          !r.AtEnd())
        return result.error = LineError(lineNo, "expected 'object Name: Class'"), result;
      if (open.empty()) {
        if (rootDone) return result.error = LineError(lineNo, "a second root object"), result;
        result.root = std::move(object);
        open.push_back(&result.root);
      } else {
        if (static_cast<int>(open.size()) >= kMaxDepth)
          return result.error = LineError(lineNo, "objects nested too deeply"), result;
        open.back()->children.push_back(std::move(object));
        open.push_back(&open.back()->children.back());
      }
    } else if (word == "end") {
      if (!r.AtEnd()) return result.error = LineError(lineNo, "unexpected text after 'end'"), result;
      if (open.empty()) return result.error = LineError(lineNo, "'end' without 'object'"), result;
      open.pop_back();
      rootDone = rootDone || open.empty();
    } else {
      if (open.empty()) return result.error = LineError(lineNo, "property outside any object"), result;
      LayoutProperty property;
      property.name = word;
      property.line = lineNo;
      std::string error;
      if (!r.Accept('=')) return result.error = LineError(lineNo, "expected '=' after " + word), result;
      if (!r.Value(property.value, error)) return result.error = LineError(lineNo, word + ": " + error), result;
      if (!r.AtEnd()) return result.error = LineError(lineNo, word + ": unexpected text after the value"), result;
      open.back()->properties.push_back(std::move(property));
    }
  }
  if (!open.empty())
    return result.error = LineError(lineNo, "missing 'end' for " + open.back()->name), result;
  if (!rootDone) return result.error = LineError(lineNo, "no object in layout"), result;
  result.ok = true;
  return result;
}

}  // namespace forms
