#include "mime/html_text.h"
#include "util/ascii.h"

#include <array>

#include "util/text.h"

namespace tidewell {
namespace {

constexpr std::array<std::string_view, 4> kBlockNames = {"script", "style", "object", "embed"};

bool is_word_char(char c) {
  return is_ascii_alnum(c) || c == '_';
}

bool starts_with_icase(std::string_view text, std::size_t pos, std::string_view word) {
  return text.size() - pos >= word.size() && iequals_ascii(text.substr(pos, word.size()), word);
}

// Length of the block name at `pos` (followed by a word boundary), or 0.
std::size_t block_name_at(std::string_view text, std::size_t pos) {
  for (auto name : kBlockNames) {
    if (starts_with_icase(text, pos, name)) {
      std::size_t after = pos + name.size();
      if (after == text.size() || !is_word_char(text[after])) return name.size();
    }
  }
  return 0;
}

// Position just after the first "</name>" (any of the four names) at or after `from`, or npos.
std::size_t find_block_close(std::string_view text, std::size_t from) {
  for (std::size_t p = text.find("</", from); p != std::string_view::npos; p = text.find("</", p + 1)) {
    for (auto name : kBlockNames) {
      std::size_t gt = p + 2 + name.size();
      if (gt < text.size() && text[gt] == '>' && starts_with_icase(text, p + 2, name)) return gt + 1;
    }
  }
  return std::string_view::npos;
}

// Every opening script/style/object/embed tag through the first closing tag of any of the four
// becomes one blank. Once no '>' or no closing tag remains, no later block can be complete
// either, so the scan ends there instead of retrying from every '<'.
std::string drop_blocks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t pos = text.find('<');
  while (pos != std::string_view::npos) {
    std::size_t name_len = block_name_at(text, pos + 1);
    if (name_len == 0) {
      pos = text.find('<', pos + 1);
      continue;
    }
    std::size_t gt = text.find('>', pos + 1 + name_len);
    if (gt == std::string_view::npos) break;
    std::size_t end = find_block_close(text, gt + 1);
    if (end == std::string_view::npos) break;
    out.append(text.substr(copied, pos - copied));
    out.push_back(' ');
    copied = end;
    pos = text.find('<', end);
  }
  out.append(text.substr(copied));
  return out;
}

// Every '<' with a later '>' through that '>' becomes one blank.
std::string drop_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t pos = text.find('<');
  while (pos != std::string_view::npos) {
    std::size_t gt = text.find('>', pos + 1);
    if (gt == std::string_view::npos) break;
    out.append(text.substr(copied, pos - copied));
    out.push_back(' ');
    copied = gt + 1;
    pos = text.find('<', copied);
  }
  out.append(text.substr(copied));
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::size_t pos = text.find(from);
  if (pos == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (pos != std::string_view::npos) {
    out.append(text.substr(copied, pos - copied));
    out.append(to);
    copied = pos + from.size();
    pos = text.find(from, copied);
  }
  out.append(text.substr(copied));
  return out;
}

// Each replacement works on the output of the one before, so "&amp;lt;" ends as "<".
std::string decode_entities(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"},
  };
  for (const auto& [from, to] : kEntities) {
    if (text.find('&') == std::string::npos) break;
    text = replace_all(text, from, to);
  }
  return text;
}

std::string collapse_white_space(std::string_view text) {
  text = trim_unicode(text);
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (is_unicode_white_space(cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(text.substr(start, pos - start));
      in_space = false;
    }
  }
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html, std::size_t max_chars) {
  std::string text = collapse_white_space(decode_entities(drop_tags(drop_blocks(html))));
  if (count_chars(text) <= max_chars) return text;
  std::string cut(take_chars(text, max_chars));
  cut.append("...");
  return cut;
}

}  // namespace tidewell
