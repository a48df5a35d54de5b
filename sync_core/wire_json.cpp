/*
 * Parses a JSON document into a tree of nodes by recursive descent, and turns nodes and failures
 * back into text for messages. One cursor runs through the document; each parsing step starts on
 * the first byte of its construct and leaves the cursor just after it, and the first failure is
 * passed up unchanged to the caller. Nesting depth and the number of values are both bounded while
 * parsing, so a hostile or broken reply cannot exhaust the stack or grow a huge tree. Number text
 * and member order are kept as read, which lets the writer reproduce them.
 */
#include "sync_core/wire_json.h"

#include <fmt/format.h>

namespace tavrin_sync_core::api::reader {

namespace {

// Bounds the recursion of the parser, and so of write() on the trees it returns. The outermost
// value has depth 0, so 128 nested containers pass and the 129th is refused.
constexpr int MAX_DEPTH = 128;
// Every reply of the service spends well over 8 bytes per value (keys,
// base64 texts); a denser one is refused before its nodes, about 120 bytes
// each, could take more than a small multiple of the reply's size.
constexpr size_t BYTES_PER_VALUE = 8;
// Keeps short but dense documents readable: "[1,2,3]" has 7 bytes, which earn 7 / 8 = 0 values,
// yet it needs four.
constexpr size_t SPARE_VALUES = 256;

// Good for one document: neither the cursor nor the value budget is ever reset.
class Parser {
 public:
  explicit Parser(std::string_view text)
      : text_(text), values_left_(text.size() / BYTES_PER_VALUE + SPARE_VALUES) {}

  std::expected<Node, Failure> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    if (pos_ != text_.size()) return fail("trailing characters", pos_ + 1);
    return value;
  }

 private:
  // Callers that stop on an unread byte pass pos_ + 1 so that it counts as read. At the end of the
  // text that would point past it, as for a lone "-", hence the clamp.
  std::unexpected<Failure> fail(std::string message, size_t offset) const {
    return std::unexpected(Failure{std::move(message), std::min(offset, text_.size())});
  }
  std::unexpected<Failure> eof(const char* what) const {
    return fail(fmt::format("EOF while parsing {}", what), pos_);
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    // Near the end substr returns a shorter piece, which simply fails to match, so no length check
    // is needed.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::expected<Node, Failure> parse_value(int depth) {
    if (pos_ >= text_.size()) return eof("a value");
    if (values_left_ == 0) return fail("too many values for the size of the document", pos_ + 1);
    // Charged before the value is read, for containers as well as their contents; keys cost
    // nothing. An 80-byte document may hold 10 + 256 = 266 values.
    --values_left_;
    Node node;
    char c = text_[pos_];
    switch (c) {
      case 'n':
        if (!literal("null")) return fail("expected ident", pos_ + 1);
        node.type = Node::Type::Null;
        break;
      case 't':
        if (!literal("true")) return fail("expected ident", pos_ + 1);
        node.type = Node::Type::Bool;
        node.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return fail("expected ident", pos_ + 1);
        node.type = Node::Type::Bool;
        break;
      case '"': {
        auto text = parse_string();
        if (!text) return std::unexpected(text.error());
        node.type = Node::Type::String;
        node.text = std::move(*text);
        break;
      }
      case '[':
      case '{':
        if (depth >= MAX_DEPTH) return fail("recursion limit exceeded", pos_ + 1);
        // Containers and numbers set their own `end`, so they return directly instead of going
        // through the shared ending below.
        return c == '[' ? parse_array(depth + 1) : parse_object(depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        return fail("expected value", pos_ + 1);
    }
    node.end = pos_;
    return node;
  }

  // Checks the grammar only and converts nothing, so no digits are lost and the choice of width
  // stays with the reader of the node. "1e5" is not marked as an integer, although its value is
  // whole.
  std::expected<Node, Failure> parse_number() {
    size_t start = pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (text_[pos_] == '-') ++pos_;
    if (!digit()) return fail("invalid number", pos_ + 1);
    if (text_[pos_] == '0') {
      ++pos_;
      // JSON allows no leading zeros: "0" and "0.5" pass, "01" stops here.
      if (digit()) return fail("invalid number", pos_ + 1);
    } else {
      while (digit()) ++pos_;
    }
    bool integer = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (!digit()) return fail("invalid number", pos_ + 1);
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digit()) return fail("invalid number", pos_ + 1);
      while (digit()) ++pos_;
    }
    Node node;
    node.type = Node::Type::Number;
    node.integer = integer;
    node.text = std::string(text_.substr(start, pos_ - start));
    node.end = pos_;
    return node;
  }

  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // Reads exactly four hex digits in either case. The digit is consumed before it is checked, so a
  // failure reports pos_ without adding one.
  std::expected<char32_t, Failure> hex4() {
    if (pos_ + 4 > text_.size()) return eof("a string");
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<char32_t>(c - 'A' + 10);
      else
        return fail("invalid escape", pos_);
    }
    return value;
  }

  // Length of the valid UTF-8 sequence at pos_, or 0.
  size_t utf8_length() const {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text_[pos_ + k]); };
    unsigned char b = byte(0);
    size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // The length check must come before the continuation bytes are looked at, or a sequence cut
    // off by the end of the text would be read past it.
    if (length == 0 || b > 0xF4 || pos_ + length > text_.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
      if ((byte(k) & 0xC0) != 0x80) return 0;
    }
    // The right bit pattern is not enough. These three lines refuse overlong forms (C0, C1, E0
    // below A0, F0 below 90), surrogates (ED from A0) and code points above U+10FFFF (F4 from 90).
    if (length == 2 && b < 0xC2) return 0;
    if (length == 3 && ((b == 0xE0 && byte(1) < 0xA0) || (b == 0xED && byte(1) >= 0xA0))) return 0;
    if (length == 4 && ((b == 0xF0 && byte(1) < 0x90) || (b == 0xF4 && byte(1) >= 0x90))) return 0;
    return length;
  }

  std::expected<std::string, Failure> parse_string() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) return eof("a string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Control characters may appear only as escapes; a raw line break inside a string ends the
      // reading.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
      if (c >= 0x80) {
        size_t length = utf8_length();
        if (length == 0) return fail("invalid unicode code point", pos_ + 1);
        out.append(text_.substr(pos_, length));
        pos_ += length;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= text_.size()) return eof("a string");
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return std::unexpected(unit.error());
          char32_t code = *unit;
          // UTF-16 surrogates are accepted only as a leading and trailing pair, since half of one
          // has no valid UTF-8 form.
          if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone trailing surrogate in hex escape", pos_);
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape", pos_);
            pos_ += 2;
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_);
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default: return fail("invalid escape", pos_);
      }
    }
  }

  std::expected<Node, Failure> parse_array(int depth) {
    Node node;
    node.type = Node::Type::Array;
    ++pos_;
    skip_space();
    // The empty list is settled before the loop. A "]" after a comma therefore reaches parse_value
    // and fails, so "[1,]" is refused.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      node.end = ++pos_;
      return node;
    }
    while (true) {
      skip_space();
      auto item = parse_value(depth);
      if (!item) return item;
      node.items.push_back(std::move(*item));
      skip_space();
      if (pos_ >= text_.size()) return eof("a list");
      char c = text_[pos_++];
      if (c == ']') break;
      if (c != ',') return fail("expected `,` or `]`", pos_);
    }
    node.end = pos_;
    return node;
  }

  std::expected<Node, Failure> parse_object(int depth) {
    Node node;
    node.type = Node::Type::Object;
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      node.end = ++pos_;
      return node;
    }
    while (true) {
      skip_space();
      if (pos_ >= text_.size()) return eof("an object");
      if (text_[pos_] != '"') return fail("key must be a string", pos_ + 1);
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      // Taken before white space is skipped, so it points just after the closing quote.
      size_t key_end = pos_;
      skip_space();
      if (pos_ >= text_.size()) return eof("an object");
      if (text_[pos_] != ':') return fail("expected `:`", pos_ + 1);
      ++pos_;
      skip_space();
      auto value = parse_value(depth);
      if (!value) return value;
      node.members.emplace_back(std::move(*key), std::move(*value));
      // Grows in step with `members`: the same index means the same member, repeated keys
      // included.
      node.key_ends.push_back(key_end);
      skip_space();
      if (pos_ >= text_.size()) return eof("an object");
      char c = text_[pos_++];
      if (c == '}') break;
      if (c != ',') return fail("expected `,` or `}`", pos_);
    }
    node.end = pos_;
    return node;
  }

  std::string_view text_;
  size_t pos_ = 0;
  // One budget for the whole tree, not one per nesting level.
  size_t values_left_;
};

void write_string(const std::string& text, std::string& out) {
  out += '"';
  // The bytes must be unsigned: as negative chars, those of a UTF-8 sequence would fall below 0x20
  // and be escaped one by one instead of copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
}

void write(const Node& node, std::string& out) {
  switch (node.type) {
    case Node::Type::Null: out += "null"; break;
    case Node::Type::Bool: out += node.boolean ? "true" : "false"; break;
    // The original spelling, so 1.50 does not become 1.5.
    case Node::Type::Number: out += node.text; break;
    case Node::Type::String: write_string(node.text, out); break;
    case Node::Type::Array:
      out += '[';
      for (size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ',';
        write(node.items[i], out);
      }
      out += ']';
      break;
    case Node::Type::Object:
      out += '{';
      for (size_t i = 0; i < node.members.size(); ++i) {
        if (i > 0) out += ',';
        write_string(node.members[i].first, out);
        out += ':';
        write(node.members[i].second, out);
      }
      out += '}';
      break;
  }
}

}  // namespace

std::expected<Node, Failure> parse(std::string_view document) { return Parser(document).document(); }

std::string describe(const Failure& failure, std::string_view document) {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < failure.offset && i < document.size(); ++i) {
    if (document[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", failure.message, line, failure.offset - line_start);
}

std::string compact(const Node& node) {
  std::string out;
  write(node, out);
  return out;
}

std::string unexpected(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case Node::Type::Number:
      return fmt::format("{} `{}`", node.integer ? "integer" : "floating point", node.text);
    // Goes through the writer so that quotes and control characters in the value show escaped.
    case Node::Type::String: return "string " + compact(node);
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "value";
}

}  // namespace tavrin_sync_core::api::reader
