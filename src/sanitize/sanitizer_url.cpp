#include "sanitize/sanitizer_url.h"
#include "util/ascii.h"

#include "util/text.h"

namespace tidewell::sanitize {
namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The URL parser's own clean-up: leading/trailing C0 controls and spaces go, and tabs and
// line breaks vanish anywhere. Judging this form means we judge what the browser loads.
std::string browser_form(std::string_view raw) {
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && is_c0_or_space(raw[begin])) ++begin;
  while (end > begin && is_c0_or_space(raw[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_tab_or_newline(raw[i])) out.push_back(raw[i]);
  }
  return out;
}

// The lower-cased scheme, or empty when the text does not start with a valid one.
std::string scheme_of(std::string_view url) {
  if (url.empty() || !is_ascii_alpha(url[0])) return {};
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return to_lower_ascii(url.substr(0, i));
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

}  // namespace

UrlVerdict judge_url(std::string_view raw, UrlUse use) {
  std::string url = browser_form(raw);
  if (url.starts_with("//")) {
    // A protocol-relative address would take the page's own scheme; name the web one.
    url.insert(0, "https:");
  }
  if (url.starts_with("#")) {
    bool ok = use == UrlUse::Link || use == UrlUse::StyleReference;
    return {ok ? UrlKind::Local : UrlKind::Refused, ok ? std::move(url) : std::string{}};
  }
  std::string scheme = scheme_of(url);
  UrlKind kind = UrlKind::Refused;
  if (scheme == "http" || scheme == "https") {
    kind = use == UrlUse::StyleReference ? UrlKind::Refused : UrlKind::Remote;
  } else if (scheme == "cid") {
    kind = UrlKind::Local;
  } else if (scheme == "mailto") {
    kind = use == UrlUse::Link ? UrlKind::Local : UrlKind::Refused;
  } else if (scheme == "data") {
    bool image = istarts_with_ascii(std::string_view(url).substr(5), "image/");
    bool allowed = use == UrlUse::Image || use == UrlUse::StyleReference;
    kind = image && allowed ? UrlKind::Local : UrlKind::Refused;
  }
  if (kind == UrlKind::Refused) return {};
  return {kind, std::move(url)};
}

std::vector<SrcsetCandidate> parse_srcset(std::string_view value) {
  // The candidate grammar of the HTML standard: a URL runs to white space (a trailing comma
  // ends the candidate), descriptors run to a comma outside parentheses. Parentheses do not
  // nest: the first ")" closes them, as in the browser, which would otherwise read a candidate
  // that we took for descriptors.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  std::vector<SrcsetCandidate> out;
  std::size_t i = 0;
  const std::size_t n = value.size();
  while (i < n) {
    while (i < n && (is_space(value[i]) || value[i] == ',')) ++i;
    if (i >= n) break;
    std::size_t start = i;
    while (i < n && !is_space(value[i])) ++i;
    std::string_view url = value.substr(start, i - start);
    SrcsetCandidate candidate;
    if (url.ends_with(',')) {
      while (!url.empty() && url.back() == ',') url.remove_suffix(1);
    } else {
      while (i < n && is_space(value[i])) ++i;
      std::size_t desc_start = i;
      bool in_parens = false;
      while (i < n && !(!in_parens && value[i] == ',')) {
        if (value[i] == '(') in_parens = true;
        if (value[i] == ')') in_parens = false;
        ++i;
      }
      std::string_view desc = value.substr(desc_start, i - desc_start);
      while (!desc.empty() && is_space(desc.back())) desc.remove_suffix(1);
      candidate.descriptors = std::string(desc);
      if (i < n) ++i;  // the comma
    }
    if (url.empty()) continue;
    candidate.url = std::string(url);
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace tidewell::sanitize
