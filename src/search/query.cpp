#include "search/query.h"

#include "search/tokenizer.h"
#include "util/text.h"

namespace tidewell {
namespace {

// Calls `on_phrase` with the inner text of every "..." pair holding at least one character,
// leftmost first and without overlaps, and returns the text with each pair, quotes included,
// replaced by one space. A quote directly followed by another quote opens nothing, so the
// second one may open the pair ('""a"' quotes 'a').
template <typename OnPhrase>
std::string cut_quoted(std::string_view text, OnPhrase on_phrase) {
  std::string rest;
  rest.reserve(text.size());
  std::size_t copied = 0;
  std::size_t open = text.find('"');
  while (open != std::string_view::npos) {
    if (open + 1 < text.size() && text[open + 1] == '"') {
      open = open + 1;
      continue;
    }
    std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) break;
    on_phrase(text.substr(open + 1, close - open - 1));
    rest.append(text.substr(copied, open - copied));
    rest.push_back(' ');
    copied = close + 1;
    open = text.find('"', copied);
  }
  rest.append(text.substr(copied));
  return rest;
}

bool starts_with_operator(std::string_view lowered, std::string_view prefix, std::optional<std::string>& field) {
  if (!lowered.starts_with(prefix)) return false;
  field = std::string(lowered.substr(prefix.size()));
  return true;
}

void read_word(std::string_view word, SearchQuery& query) {
  std::string lowered = to_lower_unicode(word);
  if (starts_with_operator(lowered, "from:", query.from)) return;
  if (starts_with_operator(lowered, "to:", query.to)) return;
  if (starts_with_operator(lowered, "subject:", query.subject)) return;
  if (lowered == "is:read" || lowered == "is:unread") {
    query.unread = lowered == "is:unread";
    return;
  }
  if (lowered == "is:flagged" || lowered == "is:starred") {
    query.flagged = true;
    return;
  }
  if (lowered == "has:attachment" || lowered == "has:attachments") {
    query.has_attachments = true;
    return;
  }
  if (starts_with_operator(lowered, "account:", query.account)) return;
  if (starts_with_operator(lowered, "folder:", query.folder)) return;
  // A free word is cut the way indexed text is, so that each of its terms can equal a token.
  TokenScanner scanner(word);
  std::string_view term;
  while (scanner.next(term)) query.terms.emplace_back(term);
}

}  // namespace

SearchQuery parse_search_query(std::string_view input) {
  SearchQuery query;
  std::string valid;
  if (!is_valid_utf8(input)) {
    valid = utf8_lossy(input);
    input = valid;
  }
  if (trim_unicode(input).empty()) return query;

  std::string rest = cut_quoted(input, [&](std::string_view inner) {
    std::string_view trimmed = trim_unicode(inner);
    if (!trimmed.empty()) query.phrases.push_back(to_lower_unicode(trimmed));
  });

  std::string_view text = rest;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    if (is_unicode_white_space(next_code_point(text, pos))) continue;
    std::size_t end = pos;
    while (pos < text.size()) {
      std::size_t here = pos;
      if (is_unicode_white_space(next_code_point(text, pos))) {
        pos = here;
        break;
      }
      end = pos;
    }
    read_word(text.substr(start, end - start), query);
  }
  return query;
}

}  // namespace tidewell
