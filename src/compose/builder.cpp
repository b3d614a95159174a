/*
 * Builds an outgoing mail as one CRLF-separated text plus the sender and recipient list for SMTP.
 * The part functions produce leaves whose bodies are already transfer-encoded, and multipart wraps
 * such nodes under a random boundary. MessageBuilder::build checks its fields, writes the
 * message's own header lines, then lets write_part append the body tree recursively to the same
 * string. Header values arrive here encoded but unfolded; write_header folds each one as it is
 * written. Content types are parsed separately, into the structure that attachment_part takes.
 */
#include "compose/builder.h"

#include <unordered_set>

#include "compose/header_writer.h"
#include "util/ascii.h"
#include "util/random.h"
#include "util/text.h"

namespace tidewell {
namespace {

// The unsigned cast matters: where char is signed, a byte from 0x80 up would be negative. Blanks,
// controls, DEL and non-ASCII bytes all fall outside the range.
bool is_token_char(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(ch) == std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// A single forward pass over text_, which is only a view and must outlive the reader. The helpers
// advance pos_ and never step back, so the first mismatch ends the parse, and one reader serves
// one read().
class ContentTypeReader {
 public:
  explicit ContentTypeReader(std::string_view text) : text_(text) {}

  std::optional<ContentType> read() {
    ContentType out;
    skip_spaces();
    // No blanks are skipped around "/" or "=": "Text/HTML ; charset=utf-8" parses as text, html
    // and one parameter, while "text /html" is refused.
    if (!token(out.type) || !take('/') || !token(out.subtype)) return std::nullopt;
    out.type = to_lower_ascii(out.type);
    out.subtype = to_lower_ascii(out.subtype);
    while (true) {
      skip_spaces();
      if (pos_ == text_.size()) return out;
      if (!take(';')) return std::nullopt;
      skip_spaces();
      if (pos_ == text_.size()) return out;  // a trailing ";" is harmless
      std::string attribute, value;
      if (!token(attribute) || !take('=')) return std::nullopt;
      // The value may be empty only in quotes: a="" is accepted, a= is not, because token() needs
      // at least one character.
      if (!(pos_ < text_.size() && text_[pos_] == '"' ? quoted(value) : token(value))) return std::nullopt;
      out.parameters.emplace_back(std::move(attribute), std::move(value));
    }
  }

 private:
  void skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool take(char c) {
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool token(std::string& out) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_token_char(text_[pos_])) ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return pos_ > start;
  }
  // A quoted string of printable ASCII and blanks; CR, LF and every other control refuse it.
  bool quoted(std::string& out) {
    // The caller has already seen the opening quote at pos_.
    ++pos_;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      // The escaped character is taken literally, so \" adds a quote instead of ending the string,
      // but it still has to pass the control check below.
      if (c == '\\') {
        if (pos_ == text_.size()) return false;
        c = static_cast<unsigned char>(text_[pos_++]);
      }
      if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
      out.push_back(static_cast<char>(c));
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string new_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  // "=_" can appear in neither base64 nor quoted-printable text, so no encoded part can hold
  // a delimiter line whatever its content.
  std::string out = "=_";
  // 16 bytes become 32 hex digits, so a boundary is 34 characters long, within MIME's limit of 70.
  for (char ch : secure_random_bytes(16)) {
    auto b = static_cast<unsigned char>(ch);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The address with its domain in lower case; the local part is the receiving server's to read.
std::string same_mailbox_key(const std::string& address) {
  std::size_t at = address.rfind('@');
  if (at == std::string::npos) return address;
  return address.substr(0, at + 1) + to_lower_ascii(address.substr(at + 1));
}

void write_header(std::string_view name, std::string_view value, std::string& out) {
  out.append(fold_header(name, value)).append("\r\n");
}

}  // namespace

std::optional<ContentType> parse_content_type(std::string_view text) { return ContentTypeReader(text).read(); }

std::string format_content_type(const ContentType& content_type) {
  std::string out = content_type.type + "/" + content_type.subtype;
  for (const auto& [attribute, value] : content_type.parameters) {
    out.append("; ").append(attribute).append("=").append(parameter_value(value));
  }
  return out;
}

MimePart text_part(std::string_view subtype, std::string_view text) {
  // Line breaks are normalized first so that the encoding is chosen for exactly the text that gets
  // encoded.
  std::string canonical = normalize_line_breaks(text);
  TransferEncoding encoding = choose_text_encoding(canonical);
  MimePart part;
  part.headers = {
      {"Content-Type", "text/" + std::string(subtype) + "; charset=utf-8"},
      {"Content-Transfer-Encoding", std::string(transfer_encoding_name(encoding))},
  };
  part.body = encode_body(canonical, encoding);
  return part;
}

MimePart attachment_part(const ContentType& content_type, std::string_view filename, std::string_view bytes) {
  ContentType type = content_type;
  // A multipart or message type may not be base64-encoded, and readers would parse the file as
  // MIME structure; such files travel as opaque bytes under their name.
  if (type.type == "multipart" || type.type == "message") type = ContentType{"application", "octet-stream", {}};
  // The name parameter is written from the file name below, never twice.
  std::erase_if(type.parameters, [](const auto& parameter) {
    // Parsing keeps the attribute's letter case, hence the lowering. The prefix test catches
    // name*, name*0 and name*0*, but leaves an attribute such as "names" alone.
    std::string attribute = to_lower_ascii(parameter.first);
    return attribute == "name" || attribute.rfind("name*", 0) == 0;
  });
  MimePart part;
  part.headers = {
      {"Content-Type", format_content_type(type) + content_type_name_parameter(filename)},
      {"Content-Disposition", "attachment" + disposition_filename_parameters(filename)},
      {"Content-Transfer-Encoding", std::string(transfer_encoding_name(TransferEncoding::Base64))},
  };
  part.body = encode_body(bytes, TransferEncoding::Base64);
  return part;
}

MimePart multipart(std::string_view subtype, std::vector<MimePart> parts) {
  MimePart part;
  part.boundary = new_boundary();
  // The boundary contains "=", which is no token character, so parameter_value puts it in quotes.
  part.headers = {{"Content-Type", "multipart/" + std::string(subtype) + "; boundary=" + parameter_value(part.boundary)}};
  part.parts = std::move(parts);
  return part;
}

void write_part(const MimePart& part, std::string& out) {
  for (const auto& header : part.headers) write_header(header.key, header.value, out);
  out.append("\r\n");
  if (!part.is_multipart()) {
    out.append(part.body);
    return;
  }
  // With boundary B and two children this gives --B, child, --B, child, --B--, each on a new line.
  // The CRLF after a child belongs to the next delimiter, not to the child's content.
  for (const auto& child : part.parts) {
    out.append("--").append(part.boundary).append("\r\n");
    write_part(child, out);
    out.append("\r\n");
  }
  out.append("--").append(part.boundary).append("--");
}

Result<BuiltMessage> MessageBuilder::build(const MimePart& body) const {
  if (!from_) return std::unexpected(mime_error_from_builder("Missing sender address"));
  if (to_.empty() && cc_.empty() && bcc_.empty()) {
    return std::unexpected(mime_error_from_builder("Missing destination address"));
  }
  // These three values are written as given, unlike the subject, which goes through
  // unstructured_value; a line break inside one would start a new header line.
  for (const auto* value : {&in_reply_to_, &references_, &message_id_}) {
    if (*value && has_line_break_or_nul(**value)) {
      return std::unexpected(mime_error_from_builder("A message id holds a line break or NUL character"));
    }
  }

  BuiltMessage built;
  auto& headers = built.headers;
  headers.push_back({"From", format_mailbox(*from_)});
  if (subject_) headers.push_back({"Subject", unstructured_value(*subject_)});
  if (!to_.empty()) headers.push_back({"To", format_mailbox_list(to_)});
  if (!cc_.empty()) headers.push_back({"Cc", format_mailbox_list(cc_)});
  if (in_reply_to_) headers.push_back({"In-Reply-To", *in_reply_to_});
  if (references_) headers.push_back({"References", *references_});
  headers.push_back({"MIME-Version", "1.0"});
  headers.push_back({"Date", rfc5322_date(now_utc())});
  if (message_id_) headers.push_back({"Message-ID", *message_id_});

  for (const auto& header : headers) write_header(header.key, header.value, built.text);
  // No blank line is written before this call: the body's own headers continue the message's
  // header block, and write_part ends it.
  write_part(body, built.text);
  if (body.is_multipart()) built.text.append("\r\n");
  // Added only after the loop above has run, because write_part has already written these lines
  // and they would otherwise appear twice.
  headers.insert(headers.end(), body.headers.begin(), body.headers.end());

  built.envelope.from = from_->address;
  // Each address once: a server that delivers per recipient would hand someone named in To and
  // again in Cc or Bcc one copy per mention. The domain's letter case never makes two mailboxes.
  std::unordered_set<std::string> seen;
  for (const auto* list : {&to_, &cc_, &bcc_}) {
    for (const auto& mailbox : *list) {
      if (seen.insert(same_mailbox_key(mailbox.address)).second) built.envelope.to.push_back(mailbox.address);
    }
  }
  return built;
}

}  // namespace tidewell
