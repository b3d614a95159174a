/*
 * Parses absolute URLs into parts, writes them back as text, and builds queries and path segments
 * for requests. Parsing works from the outside in: the input is cleaned, the scheme is cut off,
 * then fragment and query come off the end, and what is left splits into authority and path. The
 * scheme decides much of the rest, since the schemes in kSpecial have stricter hosts and default
 * ports. The parts of a Url are stored already encoded, so writing it out only joins them and must
 * not encode again.
 */
#include "net/url.h"
#include "util/ascii.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <vector>

#include "error.h"
#include "util/text.h"

namespace tidewell::net {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::uint16_t port;
};
// Port 0 stands for no default port, as with "file"; effective_port gives the same 0 for schemes
// not listed here.
constexpr std::array<SpecialScheme, 6> kSpecial{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", 0}}};

// The comparison is exact, so the scheme must already be in lower case. The result points into the
// static table and needs no freeing; null means the scheme is not special.
const SpecialScheme* special(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}


// Percent-encoding sets of the URL standard, beyond the C0 controls and non-ASCII bytes.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so escapes already in the input are kept and not encoded twice:
// "a%20b" stays as it is, while "a b" becomes "a%20b".
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::C0) return false;
  const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (set == EncodeSet::Fragment) return fragment;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::Query) return query;
  if (set == EncodeSet::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  // The range from "[" to "^" takes in the backslash and "]" as well.
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // The byte must be unsigned before it is shifted: a negative char would index outside kHex.
    // The two UTF-8 bytes of "é" become "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// Drops the leading and trailing C0 controls and blanks and every tab and line break.
std::string clean_input(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  // Blanks inside the text stay and are encoded or refused later, depending on the part they fall
  // in.
  for (char c : text.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::expected<std::string, std::string> parse_ipv6(std::string_view inside) {
  in6_addr addr{};
  std::string text(inside);
  if (inet_pton(AF_INET6, text.c_str(), &addr) != 1) return std::unexpected("invalid IPv6 address");
  char buffer[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &addr, buffer, sizeof buffer);
  // Going through the binary form gives each address one spelling, so "2001:DB8:0:0:0:0:0:1" comes
  // back as "[2001:db8::1]".
  return "[" + std::string(buffer) + "]";
}

// A host whose last label is numeric is an IPv4 address and must be a valid dotted quad.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::size_t dot = host.rfind('.');
  // For "example.1" the last label is "1", so parse_host sends the name to parse_ipv4, which
  // refuses it; "1.example" remains a domain name.
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  for (char c : last) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  in_addr addr{};
  std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return std::unexpected("invalid IPv4 address");
  char buffer[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
  return std::string(buffer);
}

// Converts a name with non-ASCII letters to its "xn--" form. Nontransitional processing keeps
// letters such as "ß" instead of rewriting them as "ss", so "straße.de" becomes
// "xn--strae-oqa.de".
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status);
  if (U_FAILURE(status)) return std::unexpected("invalid international domain name");
  // A result that does not fit sets a failure status, so the name is refused and not cut short.
  std::vector<char> out(domain.size() * 4 + 64);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                          out.data(), static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Hyphen placement and label lengths are only checked by the stricter DNS rules, not by URLs.
  const uint32_t ignored = UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_EMPTY_LABEL |
                           UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // ICU reports bad names in info.errors while status can still be a success, so both have to be
  // checked. The length is used only after this test.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) {
    return std::unexpected("invalid international domain name");
  }
  return std::string(out.data(), static_cast<std::size_t>(length));
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool is_special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected("invalid IPv6 address");
    // The two tests above guarantee at least two characters, so the subtraction cannot wrap; a
    // lone "[" has already been refused.
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!is_special) {
    // Opaque host: forbidden code points are refused, the rest is kept percent-encoded.
    for (char c : input) {
      if (std::string_view(" #/:<>?@[\\]^|").find(c) != std::string_view::npos) {
        return std::unexpected("invalid domain character");
      }
    }
    return encode(input, EncodeSet::C0);
  }
  // Decoding comes before the character check below, so an escaped delimiter is caught too:
  // "a%2Fb" turns into "a/b" and is refused, while "ex%61mple" is accepted as "example".
  std::string domain = utf8_lossy(percent_decode(input));
  bool ascii = true;
  for (unsigned char c : domain) {
    if (c >= 0x80) ascii = false;
  }
  if (ascii) {
    domain = to_lower_ascii(domain);
  } else {
    auto converted = domain_to_ascii(domain);
    if (!converted) return converted;
    domain = *converted;
  }
  if (domain.empty()) return std::unexpected("empty host");
  // Runs after the conversion as well, since the mapping of international names can itself produce
  // ASCII delimiters. "%" is refused here, unlike in an opaque host.
  for (unsigned char c : domain) {
    if (c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                                      std::string_view::npos) {
      return std::unexpected("invalid domain character");
    }
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Splits the path into segments and applies "." and ".." as the standard does.
std::string normalise_path(std::string_view path, bool is_special) {
  std::vector<std::string> segments;
  std::size_t start = 1;  // path starts with "/"
  while (true) {
    std::size_t end = path.find('/', start);
    bool last = end == std::string_view::npos;
    std::string segment(path.substr(start, last ? std::string_view::npos : end - start));
    // Dot segments are recognised on the raw text, escaped dots included. Lower case serves only
    // this comparison; the segment itself is stored with its letters unchanged.
    std::string lower = to_lower_ascii(segment);
    bool single = lower == "." || lower == "%2e";
    bool dbl = lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
    if (dbl) {
      // A ".." at the root has nothing to remove and is dropped. "/a/b/../c" gives "/a/c".
      if (!segments.empty()) segments.pop_back();
      // The empty segment keeps the trailing slash: "/a/b/.." becomes "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (single) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::Path));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (out.empty() && is_special) out = "/";
  return out;
}

}  // namespace

std::expected<Url, std::string> parse_absolute_url(std::string_view raw) {
  std::string input = clean_input(raw);
  std::size_t colon = input.find(':');
  // The later code relies on colon being a real position, so the missing colon is ruled out here
  // along with an empty scheme.
  if (input.empty() || !is_ascii_alpha(input[0]) || colon == std::string::npos) {
    return std::unexpected("relative URL without a base");
  }
  for (std::size_t i = 1; i < colon; ++i) {
    char c = input[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::unexpected("relative URL without a base");
    }
  }
  Url url;
  url.scheme = to_lower_ascii(std::string_view(input).substr(0, colon));
  const SpecialScheme* sp = special(url.scheme);
  std::string rest = input.substr(colon + 1);
  if (sp) {
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
  }

  // Fragment and query come off the end first.
  if (std::size_t hash = rest.find('#'); hash != std::string::npos) {
    // The fragment goes first because a "?" after "#" belongs to it: "x#b?c" has the fragment
    // "b?c" and no query.
    url.fragment = encode(std::string_view(rest).substr(hash + 1), EncodeSet::Fragment);
    rest.resize(hash);
  }
  if (std::size_t q = rest.find('?'); q != std::string::npos) {
    // An empty query is stored as an empty string, not as absent, so text() writes the "?" back.
    url.query = encode(std::string_view(rest).substr(q + 1), sp ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest.resize(q);
  }

  std::string_view r = rest;
  bool has_authority = false;
  if (sp && sp->name != "file") {
    has_authority = true;  // special URLs accept any number of slashes here
    while (r.starts_with('/')) r.remove_prefix(1);
  } else if (r.starts_with("//")) {
    has_authority = true;
    r.remove_prefix(2);
  }
  url.has_authority = has_authority;
  if (!has_authority) {
    if (r.starts_with('/')) {
      url.path = normalise_path(r, sp != nullptr);
    } else {
      url.path = encode(r, EncodeSet::C0);  // opaque path, as in "mailto:" URLs
    }
    return url;
  }
  std::size_t auth_end = r.find('/');
  std::string_view authority = r.substr(0, auth_end);
  std::string_view path = auth_end == std::string_view::npos ? std::string_view{} : r.substr(auth_end);

  // The last "@" ends the user information and the first ":" in it starts the password. In
  // "u@v:p:q@host" the name becomes "u%40v", the password "p%3Aq" and the host is "host".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    std::size_t c = userinfo.find(':');
    url.username = encode(userinfo.substr(0, c), EncodeSet::Userinfo);
    if (c != std::string_view::npos) url.password = encode(userinfo.substr(c + 1), EncodeSet::Userinfo);
  }
  std::string_view host_text = authority;
  std::size_t bracket = authority.rfind(']');
  std::size_t port_colon = authority.rfind(':');
  // A colon before the closing bracket is part of an IPv6 address. "[::1]" therefore has no port,
  // while "[::1]:8080" has port 8080.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    std::string_view port_text = authority.substr(port_colon + 1);
    if (!port_text.empty()) {
      unsigned long value = 0;
      auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
      // Comparing end with the end of the text refuses trailing characters such as "80x"; the
      // upper limit keeps the cast below from losing bits.
      if (ec != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) {
        return std::unexpected("invalid port number");
      }
      if (!sp || value != sp->port) url.port = static_cast<std::uint16_t>(value);
    }
  }
  if (host_text.empty()) {
    if (sp && sp->name != "file") return std::unexpected("empty host");
  } else {
    TW_TRY_ASSIGN(auto host, parse_host(host_text, sp != nullptr));
    url.host = host;
  }
  if (sp && sp->name == "file" && url.host == "localhost") url.host.clear();
  url.path = path.empty() ? (sp ? "/" : "") : normalise_path(path, sp != nullptr);
  return url;
}

std::string Url::text() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      // A password without a user name is still written, as ":p@".
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::uint16_t Url::effective_port() const {
  if (port) return *port;
  const SpecialScheme* sp = special(scheme);
  return sp ? sp->port : 0;
}

void append_query_pairs(Url& url, const FormPairs& pairs) {
  // Returning early leaves an absent query absent; otherwise the URL would gain a bare "?".
  if (pairs.empty()) return;
  std::string query = url.query.value_or("");
  // The separator is needed only after existing text: "a=1" plus the pair b and 2 gives "a=1&b=2".
  if (!query.empty()) query += '&';
  query += form_encode_pairs(pairs);
  url.query = std::move(query);
}

// Expects raw text: unlike encode, it also escapes "%", so "a%2Fb" becomes "a%252Fb".
std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

}  // namespace tidewell::net
