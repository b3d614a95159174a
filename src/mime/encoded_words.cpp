#include "mime/encoded_words.h"

#include <optional>

#include "mime/charset.h"
#include "mime/scan.h"
#include "util/base64.h"
#include "util/text.h"

namespace tidewell {
namespace {

struct EncodedWord {
  std::string_view charset;  // language suffix ("*en") removed
  std::string bytes;
  std::size_t end = 0;  // just after the closing "?="
};

std::string decode_q(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      out.push_back(' ');
    } else if (int byte = s[i] == '=' ? mime_scan::hex_pair(s, i + 1) : -1; byte >= 0) {
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Reads the encoded word starting at `pos` ("=?" there). Its parts may hold neither '?' nor white
// space, so a failed attempt stops at the first of them and every byte is looked at a bounded
// number of times however many "=?" a hostile header holds.
std::optional<EncodedWord> read_word(std::string_view text, std::size_t pos) {
  std::size_t p = pos + 2;
  std::size_t charset_start = p;
  while (p < text.size() && text[p] != '?' && !mime_scan::is_fws(text[p]) && p - charset_start < 64) ++p;
  if (p >= text.size() || text[p] != '?' || p == charset_start) return std::nullopt;
  std::string_view charset = text.substr(charset_start, p - charset_start);
  if (std::size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  if (p + 2 >= text.size() || text[p + 2] != '?') return std::nullopt;
  char kind = text[p + 1];
  if (kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') return std::nullopt;
  std::size_t data_start = p + 3;
  std::size_t q = data_start;
  while (q < text.size() && text[q] != '?' && !mime_scan::is_fws(text[q])) ++q;
  if (q + 1 >= text.size() || text[q] != '?' || text[q + 1] != '=') return std::nullopt;
  std::string_view data = text.substr(data_start, q - data_start);
  EncodedWord word;
  word.charset = charset;
  word.bytes = (kind == 'B' || kind == 'b') ? base64_decode_lenient(data) : decode_q(data);
  word.end = q + 2;
  return word;
}

void append_decoded(std::string& out, std::string_view bytes, std::string_view charset) {
  for (char c : decode_charset(bytes, charset)) {
    out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  }
}

}  // namespace

std::string decode_encoded_words(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::string pending;            // bytes of adjacent words of one charset, not yet decoded
  std::string_view pending_charset;
  std::size_t copied = 0;         // text before this is in `out` or in `pending`
  bool after_word = false;        // the last thing read was an encoded word

  auto flush = [&] {
    if (!pending.empty()) append_decoded(out, pending, pending_charset);
    pending.clear();
  };

  std::size_t pos = text.find("=?");
  while (pos != std::string_view::npos) {
    auto word = read_word(text, pos);
    if (!word) {
      pos = text.find("=?", pos + 2);
      continue;
    }
    std::string_view between = text.substr(copied, pos - copied);
    bool only_space = true;
    for (char c : between) only_space = only_space && mime_scan::is_fws(c);
    bool joins = after_word && only_space;
    if (!joins) {
      flush();
      out.append(between);
    }
    // A stateful charset's word returns to its initial state at its end, and its escape
    // sequences do not survive being joined to the next word's: decode it alone.
    if (!pending.empty() && (!iequals_ascii(pending_charset, word->charset) || is_stateful_charset(word->charset))) {
      flush();
    }
    pending_charset = word->charset;
    pending += word->bytes;
    copied = word->end;
    after_word = true;
    pos = text.find("=?", copied);
  }
  flush();
  out.append(text.substr(copied));
  return out;
}

}  // namespace tidewell
