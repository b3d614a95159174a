#include "mime/parser.h"

#include "mime/address.h"
#include "mime/body.h"
#include "mime/date.h"
#include "mime/encoded_words.h"
#include "mime/headers.h"
#include "mime/html_text.h"
#include "mime/params.h"
#include "mime/security.h"
#include "util/text.h"

namespace tidewell {
namespace {

// The longest plain text made from an HTML-only body.
constexpr std::size_t kHtmlFallbackChars = 1000;

std::string charset_of(const std::string* content_type) {
  if (!content_type) return {};
  ParameterizedValue v = parse_parameterized(*content_type);
  const std::string* charset = v.param("charset");
  return charset ? *charset : std::string();
}

// The addresses of every header line of the name, in order: a sender who repeats To, Cc or
// Bcc means all of them, and keeping only the last line would lose recipients.
std::vector<Recipient> all_addresses(const std::vector<HeaderPair>& headers, std::string_view lower_name) {
  std::vector<Recipient> out;
  for (const HeaderPair& h : headers) {
    if (!iequals_ascii(h.key, lower_name)) continue;
    std::vector<Recipient> some = mime_parse_address_list(h.value);
    out.insert(out.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  return out;
}

// A message saved from an mbox file (and some .eml files) starts with the mbox envelope line,
// "From sender date", which is no header field and would end the header block before it
// begins. It is skipped when header fields follow it.
std::string_view without_mbox_envelope(std::string_view raw) {
  if (!raw.starts_with("From ")) return raw;
  std::size_t eol = raw.find('\n');
  if (eol == std::string_view::npos) return raw;
  std::string_view rest = raw.substr(eol + 1);
  return split_entity(rest).headers.empty() ? raw : rest;
}

}  // namespace

Result<ParsedMessage> parse_message(std::string_view raw) {
  EntitySplit split = split_entity(without_mbox_envelope(raw));
  ParsedMessage m;
  m.headers = unfold_headers(utf8_lossy(split.headers));
  HeaderMap map = header_map(m.headers);
  // The charset the message declares reads raw 8-bit header text, here and in its parts.
  std::string charset = charset_of(find_header(map, "content-type"));
  if (!is_valid_utf8(split.headers)) {
    m.headers = unfold_headers(header_block_text(split.headers, charset));
    map = header_map(m.headers);
  }

  if (const std::string* v = find_header(map, "message-id")) m.message_id = *v;
  if (const std::string* v = find_header(map, "in-reply-to")) m.in_reply_to = *v;
  if (const std::string* v = find_header(map, "references")) m.references = mime_split_references(*v);

  if (const std::string* v = find_header(map, "from")) {
    std::vector<Recipient> senders = mime_parse_address_list(*v);
    m.from = senders.empty() ? Recipient{} : std::move(senders.front());
    // A sender given as encoded words alone ("=?utf-8?q?Service_Desk?=") named itself and gave
    // no address: the words are its name.
    if (!m.from.name && m.from.email.find('@') == std::string::npos) {
      std::string_view words = m.from.email;
      if (words.size() >= 2 && words.front() == '"' && words.back() == '"') words = words.substr(1, words.size() - 2);
      std::string decoded = decode_encoded_words(words);
      if (decoded != words) {
        m.from.name = std::string(trim_unicode(decoded));
        m.from.email = std::string(kPlaceholderSenderEmail);
      }
    }
  } else {
    m.from = Recipient{std::nullopt, std::string(kPlaceholderSenderEmail)};
  }
  m.to = all_addresses(m.headers, "to");
  m.cc = all_addresses(m.headers, "cc");
  m.bcc = all_addresses(m.headers, "bcc");

  const std::string* subject = find_header(map, "subject");
  m.subject = subject ? decode_encoded_words(*subject) : std::string("(No Subject)");

  std::optional<Timestamp> date;
  if (const std::string* v = find_header(map, "date")) date = parse_rfc2822_date(*v);
  m.date = date ? *date : now_utc();
  m.date_from_header = date.has_value();

  BodyParts body;
  TW_TRY(parse_entity_body(map, split.body, body, charset));
  m.body_html = std::move(body.html);
  m.attachments = std::move(body.attachments);
  if (trim_unicode(body.text).empty() && m.body_html) {
    m.body_text = html_to_text(*m.body_html, kHtmlFallbackChars);
  } else {
    m.body_text = std::move(body.text);
  }

  m.security_status = security_verdict(m.headers);
  return m;
}

}  // namespace tidewell
