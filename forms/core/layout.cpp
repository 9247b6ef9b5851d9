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
    } else if (e == 'u') {
      if (pos_ + 4 > s_.size()) return error = "\\u escape cut short", false;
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

// Builds the object tree one statement at a time. Each statement returns its
// error, empty when it was read; ParseLayout adds the line number.
class TreeBuilder {
 public:
  explicit TreeBuilder(LayoutObject& root) : root_(root) {}

  std::string Statement(LineReader& r, int line) {
    std::string word;
    if (!r.Identifier(word, true)) return "expected a statement";
    if (word == "object") return Object(r, line);
    if (word == "end") return End(r);
    return Property(r, word, line);
  }

  // What is still wrong when the text has ended.
  std::string Finish() const {
    if (!open_.empty()) return "missing 'end' for " + open_.back()->name;
    if (!rootDone_) return "no object in layout";
    return {};
  }

 private:
  std::string Object(LineReader& r, int line) {
    LayoutObject object;
    object.line = line;
    if (!r.Identifier(object.name, false) || !r.Accept(':') || !r.Identifier(object.className, false) || !r.AtEnd())
      return "expected 'object Name: Class'";
    if (open_.empty()) {
      if (rootDone_) return "a second root object";
      root_ = std::move(object);
      open_.push_back(&root_);
      return {};
    }
    if (static_cast<int>(open_.size()) >= kMaxDepth) return "objects nested too deeply";
    open_.back()->children.push_back(std::move(object));
    open_.push_back(&open_.back()->children.back());
    return {};
  }

  std::string End(LineReader& r) {
    if (!r.AtEnd()) return "unexpected text after 'end'";
    if (open_.empty()) return "'end' without 'object'";
    open_.pop_back();
    rootDone_ = rootDone_ || open_.empty();
    return {};
  }

  std::string Property(LineReader& r, const std::string& name, int line) {
    if (open_.empty()) return "property outside any object";
    if (!r.Accept('=')) return "expected '=' after " + name;
    LayoutProperty property{name, {}, line};
    std::string error;
    if (!r.Value(property.value, error)) return name + ": " + error;
    if (!r.AtEnd()) return name + ": unexpected text after the value";
    open_.back()->properties.push_back(std::move(property));
    return {};
  }

  LayoutObject& root_;
  std::vector<LayoutObject*> open_;  // innermost last
  bool rootDone_ = false;
};

}  // namespace

LayoutParseResult ParseLayout(std::string_view text) {
  LayoutParseResult result;
  TreeBuilder tree(result.root);
  int lineNo = 0;
  auto failed = [&](const std::string& error) {
    if (!error.empty()) result.error = "line " + std::to_string(lineNo) + ": " + error;
    return !error.empty();
  };
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // UTF-8 BOM

    LineReader r(line);
    if (r.AtEnd() || r.Accept('#')) continue;
    if (failed(tree.Statement(r, lineNo))) return result;
  }
  result.ok = !failed(tree.Finish());
  return result;
}

}  // namespace forms
