#include "compose/header_writer.h"
#include "util/ascii.h"

#include <algorithm>
#include <cstdio>

#include "util/base64.h"

namespace tidewell {
namespace {

constexpr std::size_t kFoldColumn = 78;
// Beyond these lengths a raw word or name could push a line past the 998-octet limit.
constexpr std::size_t kLongestRawWord = 900;
constexpr std::size_t kLongestRawName = 200;
constexpr std::size_t kLongestPlainFilename = 200;
// Length of one section's value in an RFC 2231 parameter.
constexpr std::size_t kSectionLength = 60;

constexpr std::string_view kQPrefix = "=?utf-8?q?";
constexpr std::string_view kBPrefix = "=?utf-8?b?";
constexpr std::string_view kWordEnd = "?=";
constexpr char kHex[] = "0123456789ABCDEF";

bool is_printable_ascii(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes of the character that starts at `pos`: a lead byte and the continuation bytes after it.
std::size_t char_length(std::string_view text, std::size_t pos) {
  std::size_t end = pos + 1;
  if (static_cast<unsigned char>(text[pos]) >= 0xC0) {
    while (end < text.size() && end - pos < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return end - pos;
}

bool is_q_literal(unsigned char c) {
  return is_ascii_alnum(static_cast<char>(c)) || c == '!' || c == '*' ||
         c == '+' || c == '-' || c == '/';
}

void append_q(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out.push_back('_');
    } else if (is_q_literal(c)) {
      out.push_back(ch);
    } else {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::size_t q_length(std::string_view bytes) {
  std::size_t n = 0;
  for (char ch : bytes) n += (ch == ' ' || is_q_literal(static_cast<unsigned char>(ch))) ? 1 : 3;
  return n;
}

std::size_t b_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// RFC 2231 attribute-char: what may stand unescaped in an extended parameter value.
bool is_attribute_char(unsigned char c) {
  if (is_ascii_alnum(static_cast<char>(c))) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token_char(unsigned char c) {
  return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_atom_text(unsigned char c) {
  if (is_ascii_alnum(static_cast<char>(c))) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Atoms separated by single blanks: the display names that need no quotes.
bool is_atom_phrase(std::string_view name) {
  char previous = ' ';
  for (char ch : name) {
    if (ch == ' ') {
      if (previous == ' ') return false;
    } else if (!is_atom_text(static_cast<unsigned char>(ch))) {
      return false;
    }
    previous = ch;
  }
  return previous != ' ';
}

std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

// Readers decode "=?charset?enc?text?=" wherever it appears, so raw text must not contain one.
bool could_be_encoded_word(std::string_view text) { return text.find("=?") != std::string_view::npos; }

bool is_plain_filename(std::string_view name) {
  if (name.size() > kLongestPlainFilename || !is_printable_ascii(name) || could_be_encoded_word(name)) return false;
  if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) return false;
  // Quotes, apostrophes and semicolons are legal inside a quoted string, but simple readers
  // cut file names at them.
  return name.find_first_of("\"\\';") == std::string_view::npos;
}

// Readers disagree on the blank between two adjacent encoded words of a display name (RFC 2047
// drops it, some keep it), so atoms stay raw and only the runs of other words are encoded, each
// run as few words as its length allows.
std::string encoded_phrase(std::string_view name) {
  std::string out;
  std::string run;  // consecutive words that cannot stand raw, with the blanks between them
  auto flush = [&] {
    if (run.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out.append(encode_words(run));
    run.clear();
  };
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = std::min(name.find(' ', start), name.size());
    std::string_view word = name.substr(start, end - start);
    bool raw = !word.empty() && word.size() <= kLongestRawWord && !could_be_encoded_word(word) &&
               std::ranges::all_of(word, [](char c) { return is_atom_text(static_cast<unsigned char>(c)); });
    if (raw) {
      flush();
      if (!out.empty()) out.push_back(' ');
      out.append(word);
    } else if (!word.empty()) {
      if (!run.empty()) run.push_back(' ');
      run.append(word);
    }
    start = end + 1;
  }
  flush();
  return out;
}

}  // namespace

std::string encode_words(std::string_view text) {
  const std::size_t capacity = kMaxEncodedWordLength - kQPrefix.size() - kWordEnd.size();
  const bool use_q = q_length(text) <= b_length(text.size());
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Take whole characters while the word's payload still fits.
    std::size_t end = start;
    std::size_t payload = 0;
    while (end < text.size()) {
      std::size_t len = char_length(text, end);
      std::size_t next = use_q ? payload + q_length(text.substr(end, len)) : b_length(end + len - start);
      if (next > capacity && end > start) break;
      payload = next;
      end += len;
    }
    if (!out.empty()) out.push_back(' ');
    out.append(use_q ? kQPrefix : kBPrefix);
    std::string_view chunk = text.substr(start, end - start);
    if (use_q) {
      append_q(out, chunk);
    } else {
      out.append(base64_encode(chunk));
    }
    out.append(kWordEnd);
    start = end;
  }
  return out;
}

std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out.push_back(' ');
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c != '\0') {
      out.push_back(c);
    }
  }
  return out;
}

std::string unstructured_value(std::string_view text) {
  std::string line = single_line(text);
  bool raw = is_printable_ascii(line) && !could_be_encoded_word(line);
  // fold_header breaks only at a single blank between two non-blanks, so a run of blanks does
  // not end a stretch that must fit on one line.
  std::size_t stretch = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    bool fold_point = line[i] == ' ' && i > 0 && i + 1 < line.size() && line[i - 1] != ' ' && line[i + 1] != ' ';
    stretch = fold_point ? 0 : stretch + 1;
    if (stretch > kLongestRawWord) raw = false;
  }
  return raw ? line : encode_words(line);
}

std::string format_mailbox(const Mailbox& mailbox) {
  if (!mailbox.name || mailbox.name->empty()) return mailbox.address;
  std::string name = single_line(*mailbox.name);
  std::string phrase;
  if (!is_printable_ascii(name) || could_be_encoded_word(name) || name.size() > kLongestRawName) {
    phrase = encoded_phrase(name);
  } else if (is_atom_phrase(name)) {
    phrase = name;
  } else {
    phrase = quoted_string(name);
  }
  if (phrase.empty()) return mailbox.address;
  return phrase + " <" + mailbox.address + ">";
}

std::string format_mailbox_list(const std::vector<Mailbox>& mailboxes) {
  std::string out;
  for (const auto& mailbox : mailboxes) {
    if (!out.empty()) out.append(", ");
    out.append(format_mailbox(mailbox));
  }
  return out;
}

std::string parameter_value(std::string_view value) {
  bool token = !value.empty();
  for (char ch : value) token = token && is_token_char(static_cast<unsigned char>(ch));
  return token ? std::string(value) : quoted_string(value);
}

std::string content_type_name_parameter(std::string_view file_name) {
  std::string filename = single_line(file_name);
  if (is_plain_filename(filename)) return "; name=" + quoted_string(filename);
  return "; name=\"" + encode_words(filename) + "\"";
}

std::string disposition_filename_parameters(std::string_view file_name) {
  std::string filename = single_line(file_name);
  if (is_plain_filename(filename)) return "; filename=" + quoted_string(filename);
  // Percent-encode whole characters into sections; a reader decodes each section on its own,
  // so no character may straddle two of them.
  std::vector<std::string> sections(1);
  for (std::size_t pos = 0; pos < filename.size();) {
    std::size_t len = char_length(filename, pos);
    std::string piece;
    for (std::size_t i = pos; i < pos + len; ++i) {
      auto c = static_cast<unsigned char>(filename[i]);
      if (is_attribute_char(c)) {
        piece.push_back(static_cast<char>(c));
      } else {
        piece.push_back('%');
        piece.push_back(kHex[c >> 4]);
        piece.push_back(kHex[c & 15]);
      }
    }
    if (!sections.back().empty() && sections.back().size() + piece.size() > kSectionLength) sections.emplace_back();
    sections.back().append(piece);
    pos += len;
  }
  if (sections.size() == 1) return "; filename*=utf-8''" + sections.front();
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    out += "; filename*" + std::to_string(i) + "*=" + (i == 0 ? "utf-8''" : "") + sections[i];
  }
  return out;
}

std::string rfc5322_date(Timestamp ts) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  CivilTime civil = civil_from_timestamp(ts);
  std::int64_t days = days_from_civil(civil.year, civil.month, civil.day);
  // 1970-01-01 was a Thursday.
  auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04lld %02u:%02u:%02u +0000", kDays[weekday], civil.day,
                kMonths[civil.month - 1], static_cast<long long>(civil.year), civil.hour, civil.minute,
                civil.second);
  return buffer;
}

std::string fold_header(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + 2 + value.size());
  line.append(name).append(value.empty() ? ":" : ": ").append(value);
  if (line.size() <= kFoldColumn) return line;

  // A blank with a non-blank on either side: breaking there survives both the RFC's unfolding
  // (which only removes the CRLF) and readers that collapse the blanks around a break.
  std::vector<std::size_t> points;
  for (std::size_t i = name.size() + 1; i + 1 < line.size(); ++i) {
    if (line[i] == ' ' && !is_blank(line[i - 1]) && !is_blank(line[i + 1])) points.push_back(i);
  }
  std::string out;
  std::size_t start = 0;  // where the current output line begins in `line`
  std::size_t k = 0;      // the first break point after `start`
  while (line.size() - start > kFoldColumn) {
    while (k < points.size() && points[k] <= start) ++k;
    if (k == points.size()) break;
    // The last point that keeps the line within the column, or the first one when none does.
    std::size_t chosen = points[k];
    for (std::size_t j = k; j < points.size() && points[j] - start <= kFoldColumn; ++j) chosen = points[j];
    out.append(line, start, chosen - start).append("\r\n");
    start = chosen;
  }
  out.append(line, start, std::string::npos);
  return out;
}

}  // namespace tidewell
