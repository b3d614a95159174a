/*
 * Checks address text in stages and turns recipients into mailboxes. check_address refuses
 * malformed UTF-8 and control characters, takes off one enclosing pair of angle brackets, splits
 * at the last "@" and tests the two halves by their own grammar. The helpers that accept bytes
 * from 0x80 up rely on that earlier UTF-8 check and do not repeat it. parse_mailbox puts the
 * reason it gets back into a Validation error.
 */
#include "compose/mailbox.h"
#include "util/ascii.h"

#include <arpa/inet.h>

#include <algorithm>

#include "util/text.h"

namespace tidewell {
namespace {

constexpr std::string_view kMissingParts = "Missing domain or user";
constexpr std::string_view kUnbalanced = "Unbalanced angle bracket";
constexpr std::string_view kInvalidUser = "Invalid email user";
constexpr std::string_view kInvalidDomain = "Invalid email domain";
constexpr std::string_view kInvalidInput = "Invalid input";

// atext of RFC 5322, widened by RFC 6531 to every non-ASCII byte of (already valid) UTF-8.
bool is_atext(unsigned char c) {
  if (is_ascii_alnum(c) || c >= 0x80) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The ends are tested first, so the loop only has to catch two dots in a row, as in "a..b".
bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = '\0';
  for (char ch : text) {
    if (ch == '.') {
      if (previous == '.') return false;
    } else if (!is_atext(static_cast<unsigned char>(ch))) {
      return false;
    }
    previous = ch;
  }
  return true;
}

bool is_quoted_local_part(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    auto c = static_cast<unsigned char>(inner[i]);
    if (c == '\\') {
      if (++i == inner.size()) return false;  // a backslash must quote something
      // Steps over the quoted character, so an escaped quote does not reach the test below that
      // refuses a bare one.
      continue;
    }
    if (c == '"') return false;
  }
  return true;
}

bool is_host_label(std::string_view label) {
  // The limit of 63 counts bytes, so a non-ASCII label is measured by its UTF-8 length.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return is_ascii_alnum(c) || c == '-' || c >= 0x80;
  });
}

bool is_domain(std::string_view domain) {
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    // inet_pton needs a terminated string, which a view into the middle of the text is not. The
    // 16-byte buffer fits the larger IPv6 form, and only the return value is used.
    std::string literal(domain.substr(1, domain.size() - 2));
    unsigned char buffer[16];
    if (literal.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, literal.c_str() + 5, buffer) == 1;
    return inet_pton(AF_INET, literal.c_str(), buffer) == 1;
  }
  if (domain.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    // An empty label fails here, which refuses "a..b" and a trailing dot; a single label such as
    // "localhost" passes.
    if (!is_host_label(domain.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string_view> check_address(std::string_view text, std::string* address) {
  // Control characters (CR and LF above all) would let an address break out of a header line
  // or an SMTP command, so they are refused before anything else is looked at.
  if (!is_valid_utf8(text)) return kInvalidInput;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return kInvalidInput;
  }

  std::string_view rest = text;
  auto opens = std::ranges::count(text, '<');
  auto closes = std::ranges::count(text, '>');
  if (opens != 0 || closes != 0) {
    // Equal counts are not enough: ">a<" has one of each but closes before it opens.
    if (opens != closes || text.find('>') < text.find('<')) return kUnbalanced;
    // Only the pasted form "<user@example.org>" is understood; brackets anywhere else are not an address.
    if (opens != 1 || text.front() != '<' || text.back() != '>') return kInvalidInput;
    rest = text.substr(1, text.size() - 2);
  }

  // The last "@" is the separator because a quoted local part may hold one itself:
  // "a@b"@example.org splits before example.org. Without the quotes, a@b@c leaves a@b as the user,
  // which is then refused.
  std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == rest.size()) return kMissingParts;
  std::string_view user = rest.substr(0, at);
  std::string_view domain = rest.substr(at + 1);
  if (!is_dot_atom(user) && !is_quoted_local_part(user)) return kInvalidUser;
  if (!is_domain(domain)) return kInvalidDomain;
  // Written only after every check has passed, so a failure leaves the caller's string untouched.
  if (address != nullptr) *address = std::string(rest);
  return std::nullopt;
}

Result<Mailbox> parse_mailbox(const Recipient& recipient) {
  Mailbox mailbox;
  if (auto reason = check_address(recipient.email, &mailbox.address)) {
    return fail(ErrorKind::Validation,
                "Invalid email address '" + recipient.email + "': " + std::string(*reason));
  }
  mailbox.name = recipient.name;
  return mailbox;
}

std::vector<std::string> angle_bracket_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    // Only the first character decides, and an empty id becomes "<>".
    out.push_back(!id.empty() && id.front() == '<' ? id : "<" + id + ">");
  }
  return out;
}

}  // namespace tidewell
