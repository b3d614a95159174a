/*
 * Turns the authentication and transport headers of a message into one SecurityStatus.
 * security_verdict walks the headers from the top, which must be in message order, and passes
 * their values to a reader for each kind. The two authentication readers first remove comments and
 * lower the case, then map result words to verdicts; the TLS reader searches the whole text for
 * version names. Throughout, nullopt means that nothing was stated, while None is a verdict of its
 * own.
 */
#include "mime/security.h"

#include <optional>
#include <string>
#include <string_view>

#include "util/text.h"

namespace tidewell {
namespace {

// Result words of RFC 8601 and RFC 7208 mapped onto the verdicts we keep.
std::optional<AuthResult> result_of(std::string_view word) {
  if (word == "pass") return AuthResult::Pass;
  // Words are compared in lower case, which strip_comments has already produced for unquoted text.
  // A soft failure counts as a full one.
  if (word == "fail" || word == "softfail") return AuthResult::Fail;
  if (word == "neutral" || word == "temperror" || word == "permerror" || word == "policy" ||
      word == "bestguesspass") {
    return AuthResult::Neutral;
  }
  if (word == "none") return AuthResult::None;
  // An unknown or empty word is no evidence, so it cannot displace a result already found.
  return std::nullopt;
}

// Several results for one method (say two DKIM signatures): any pass wins, then any fail.
int strength(std::optional<AuthResult> r) {
  // Zero ranks a missing result below even a stated "none".
  if (!r) return 0;
  switch (*r) {
    case AuthResult::None: return 1;
    case AuthResult::Neutral: return 2;
    case AuthResult::Fail: return 3;
    case AuthResult::Pass: return 4;
  }
  return 0;
}

// The comparison is strict, so equal results keep the first and the order does not matter: fail
// then pass, or pass then fail, both end as Pass.
void merge(std::optional<AuthResult>& into, std::optional<AuthResult> r) {
  if (strength(r) > strength(into)) into = r;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Lower-cased text with comments replaced by a blank.
std::string strip_comments(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  int depth = 0;
  bool quoted = false;
  for (char c : value) {
    if (quoted) {
      if (c == '"') quoted = false;
      out.push_back(c);
    } else if (c == '(') {
      // Comments nest, and one blank stands for the whole outermost one. Removing them first
      // matters because "dkim=pass (good; 2048 bit)" would otherwise be split at the inner ';'.
      if (depth++ == 0) out.push_back(' ');
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      // Parentheses inside a quoted string are plain text, and its letters keep their case.
      if (c == '"') quoted = true;
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

struct AuthResults {
  std::optional<AuthResult> spf, dkim, dmarc;
};

AuthResults read_authentication_results(std::string_view value) {
  AuthResults out;
  std::string text = strip_comments(value);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    // The first '=' separates method and result; later ones belong to properties such as
    // header.d=. For " dkim/1 = pass header.d=x" the method becomes "dkim" and the result "pass".
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;  // the authentication service's name, or "none"
    std::string_view method = piece.substr(0, eq);
    while (!method.empty() && is_space(method.back())) method.remove_suffix(1);
    // Taking the last word still finds the method when other text stands before it in the same
    // piece.
    std::size_t word_start = method.find_last_of(" \t\r\n");
    if (word_start != std::string_view::npos) method = method.substr(word_start + 1);
    if (std::size_t slash = method.find('/'); slash != std::string_view::npos) method = method.substr(0, slash);
    std::string_view result = piece.substr(eq + 1);
    while (!result.empty() && is_space(result.front())) result.remove_prefix(1);
    std::size_t result_end = 0;
    while (result_end < result.size() && !is_space(result[result_end])) ++result_end;
    auto verdict = result_of(result.substr(0, result_end));
    if (method == "spf") merge(out.spf, verdict);
    else if (method == "dkim") merge(out.dkim, verdict);
    else if (method == "dmarc") merge(out.dmarc, verdict);
  }
  return out;
}

std::optional<AuthResult> read_received_spf(std::string_view value) {
  std::string text = strip_comments(value);
  std::string_view v = text;
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  // The result is the leading run of letters, so "Pass (sender ok) client-ip=..." reads as "pass".
  // A comment in front has become a blank and was skipped above.
  std::size_t end = 0;
  while (end < v.size() && ((v[end] >= 'a' && v[end] <= 'z'))) ++end;
  return result_of(v.substr(0, end));
}

// The highest TLS version a Received text names ("TLSv1.3", "TLS1_2", "tls 1.3",
// "version=TLS1_3"); nullopt when it names none. An older version counts as no encryption.
std::optional<TlsVersion> tls_named_in(std::string_view value) {
  std::string text = to_lower_ascii(value);
  std::optional<TlsVersion> best;
  for (std::size_t p = text.find("tls"); p != std::string::npos; p = text.find("tls", p + 3)) {
    std::size_t q = p + 3;
    if (q < text.size() && text[q] == 'v') ++q;
    if (q < text.size() && (text[q] == ' ' || text[q] == '_')) ++q;
    // Requires "1", a separator and one more character, so a cipher name such as
    // "TLS_AES_128_GCM_SHA256" names no version. "version=TLS1_3" passes with minor '3'.
    if (q + 2 >= text.size() || text[q] != '1' || (text[q + 1] != '.' && text[q + 1] != '_')) continue;
    char minor = text[q + 2];
    // A second digit makes it another number: "1.30" is not 1.3.
    if (q + 3 < text.size() && text[q + 3] >= '0' && text[q + 3] <= '9') continue;
    // Nothing higher is known here, so the search can stop.
    if (minor == '3') return TlsVersion::Tls13;
    // 1.2 replaces an earlier None, while an older version found later leaves 1.2 in place.
    if (minor == '2') best = TlsVersion::Tls12;
    else if (minor == '0' || minor == '1') best = best.value_or(TlsVersion::None);
  }
  return best;
}

}  // namespace

SecurityStatus security_verdict(const std::vector<HeaderPair>& headers) {
  SecurityStatus status;  // every verdict none until a header shows otherwise
  bool have_auth_results = false, have_received_spf = false, have_tls = false;
  // Set when a readable spf result is found, by whichever of the two headers comes first. An
  // Authentication-Results without spf therefore leaves room for a Received-SPF below it.
  bool spf_decided = false;
  for (const auto& h : headers) {
    if (have_auth_results && have_received_spf && have_tls) break;
    std::string name = to_lower_ascii(h.key);
    if (name == "authentication-results" && !have_auth_results) {
      // Set before the value is read, so a lower header of this name cannot supply a method that
      // the first one left out.
      have_auth_results = true;
      AuthResults r = read_authentication_results(h.value);
      if (r.spf && !spf_decided) {
        status.spf = *r.spf;
        spf_decided = true;
      }
      status.dkim = r.dkim.value_or(AuthResult::None);
      status.dmarc = r.dmarc.value_or(AuthResult::None);
    } else if (name == "received-spf" && !have_received_spf) {
      have_received_spf = true;
      if (auto spf = read_received_spf(h.value); spf && !spf_decided) {
        status.spf = *spf;
        spf_decided = true;
      }
    } else if (name == "received" && !have_tls) {
      // A Received header without a TLS version is passed over and the next one is tried. One
      // naming just TLS 1.0 or 1.1 ends the search with None.
      if (auto tls = tls_named_in(h.value)) {
        status.encryption = *tls;
        have_tls = true;
      }
    }
  }
  return status;
}

}  // namespace tidewell
