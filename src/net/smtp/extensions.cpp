/*
 * Turns an EHLO reply into capability flags and a list of login mechanisms, then picks the
 * mechanism to log in with. Names are raised to upper case and listed once each, so the later
 * choice is an exact string comparison. Keywords not handled here are ignored.
 */
#include "net/smtp/extensions.h"

#include <algorithm>

namespace tidewell::net::smtp {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Splits on blanks, dropping empty words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    auto end = text.find(' ');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return out;
}

}  // namespace

bool Extensions::offers_auth(std::string_view mechanism) const {
  // The comparison is exact and the list is upper case, so "plain" is not found even when PLAIN
  // was offered.
  return std::find(auth.begin(), auth.end(), mechanism) != auth.end();
}

Extensions parse_extensions(const Reply& ehlo) {
  Extensions out;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    // The words are views into the reply's own lines, which outlive this loop.
    auto parts = words(ehlo.lines[i]);
    if (parts.empty()) continue;
    std::string keyword = upper(parts[0]);
    std::vector<std::string_view> params(parts.begin() + 1, parts.end());
    if (keyword.starts_with("AUTH=")) {
      // Cuts the word from the reply line, not from keyword, which is overwritten next:
      // "AUTH=LOGIN PLAIN" yields LOGIN and PLAIN.
      params.insert(params.begin(), parts[0].substr(5));
      keyword = "AUTH";
    }
    if (keyword == "STARTTLS") {
      out.starttls = true;
    } else if (keyword == "8BITMIME") {
      out.eight_bit_mime = true;
    } else if (keyword == "SMTPUTF8") {
      out.smtputf8 = true;
    } else if (keyword == "AUTH") {
      for (auto param : params) {
        std::string name = upper(param);
        // A bare "AUTH=" gives an empty name, and a server using both forms repeats names; neither
        // is stored.
        if (!name.empty() && !out.offers_auth(name)) out.auth.push_back(std::move(name));
      }
    }
  }
  return out;
}

std::optional<AuthMechanism> choose_mechanism(const Extensions& extensions) {
  if (extensions.offers_auth("PLAIN")) return AuthMechanism::Plain;
  if (extensions.offers_auth("LOGIN")) return AuthMechanism::Login;
  return std::nullopt;
}

std::string_view mechanism_name(AuthMechanism mechanism) {
  return mechanism == AuthMechanism::Plain ? "PLAIN" : "LOGIN";
}

}  // namespace tidewell::net::smtp
