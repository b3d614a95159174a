#include "mime/body.h"

#include <cstring>
#include <utility>

#include "mime/charset.h"
#include "mime/encoded_words.h"
#include "mime/params.h"
#include "mime/transfer_encoding.h"
#include "util/random.h"
#include "util/text.h"

namespace tidewell {
namespace {

constexpr std::string_view kUnnamedAttachment = "unnamed_attachment";

const std::string kContentType = "content-type";
const std::string kTransferEncoding = "content-transfer-encoding";
const std::string kDisposition = "content-disposition";
const std::string kContentId = "content-id";

std::string_view header_or(const HeaderMap& headers, const std::string& name, std::string_view fallback) {
  const std::string* v = find_header(headers, name);
  return v ? std::string_view(*v) : fallback;
}

// One entity of the walk with its headers read.
struct Entity {
  const HeaderMap& headers;
  std::string_view body;
  ParameterizedValue type;  // the default type of its place when the entity has no Content-Type
  std::string mime_type;    // type.value lower-cased; "text/plain" when it is not type/subtype
  bool in_multipart = false;
  // A part that is no text of the message of its own, kept as an attachment: a form of a
  // multipart/alternative that the reader does not show (a calendar invitation, AMP or Apple
  // Watch HTML, enriched text: the same content as the plain text or HTML beside it), or a
  // part that the root of a multipart/related refers to (its style sheet). Plain text and HTML
  // are read as before wherever they stand.
  bool kept_aside = false;
};

constexpr std::string_view kPlainText = "text/plain";
// RFC 2046 5.1.5: in a digest, a part without Content-Type is a message.
constexpr std::string_view kDigestPartType = "message/rfc822";

std::optional<std::string> filename_from(const ParameterizedValue& v) {
  const std::string* raw = v.param("filename");
  if (!raw || trim_unicode(*raw).empty()) raw = v.param("name");
  if (!raw) return std::nullopt;
  std::string name = decode_encoded_words(*raw);
  std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Entity make_entity(const HeaderMap& headers, std::string_view body, bool in_multipart,
                   std::string_view default_type = kPlainText) {
  Entity e{headers, body, parse_parameterized(header_or(headers, kContentType, default_type)), {}, in_multipart};
  e.mime_type = to_lower_ascii(e.type.value);
  if (e.mime_type.find('/') == std::string::npos) e.mime_type = kPlainText;
  return e;
}

std::string content_id_of(std::string_view raw) {
  raw = trim_unicode(raw);
  while (!raw.empty() && (raw.front() == '<' || raw.front() == '>')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == '<' || raw.back() == '>')) raw.remove_suffix(1);
  return std::string(raw);
}

void add_attachment(const Entity& e, std::optional<std::string> name, BodyParts& out) {
  Base64Content content = transfer_content_as_base64(e.body, header_or(e.headers, kTransferEncoding, "7bit"));
  Attachment a;
  a.id = uuid_v4_hyphenated();
  a.filename = name ? std::move(*name) : std::string(kUnnamedAttachment);
  a.content_type = e.type.value.empty() ? std::string("text/plain") : e.type.value;
  a.size_bytes = content.size_bytes;
  if (const std::string* cid = find_header(e.headers, kContentId)) a.content_id = content_id_of(*cid);
  a.data_base64 = std::move(content.base64);
  out.attachments.push_back(std::move(a));
}

void add_text(const Entity& e, BodyParts& out) {
  std::string bytes = decode_transfer_encoding(e.body, header_or(e.headers, kTransferEncoding, "7bit"));
  const std::string* charset = e.type.param("charset");
  std::string text = decode_charset(bytes, charset ? std::string_view(*charset) : std::string_view{});
  // Within a multipart the line break before the next delimiter and any blank lines a sender
  // left before it are framing, not content.
  if (e.in_multipart) text.resize(trim_unicode_end(text).size());
  if (e.mime_type == "text/html") {
    out.html = std::move(text);
    return;
  }
  if (!out.text.empty()) out.text.append("\n\n");
  out.text.append(text);
}

// A delimiter line: "--boundary" at the start of a line, then "--" for the closing one, then
// nothing but blanks up to the line end.
struct Delimiter {
  std::size_t line_start;
  std::size_t next_line;  // first byte after the delimiter line
  bool closing;
};

std::optional<Delimiter> delimiter_at(std::string_view body, std::size_t line, std::string_view delim) {
  if (body.size() - line < delim.size() || std::memcmp(body.data() + line, delim.data(), delim.size()) != 0) {
    return std::nullopt;
  }
  std::size_t p = line + delim.size();
  bool closing = body.size() - p >= 2 && body[p] == '-' && body[p + 1] == '-';
  if (closing) p += 2;
  while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\r')) ++p;
  if (p < body.size() && body[p] != '\n') return std::nullopt;
  return Delimiter{line, p < body.size() ? p + 1 : p, closing};
}

std::optional<Delimiter> next_delimiter(std::string_view body, std::size_t from, std::string_view delim) {
  std::size_t line = from;
  if (line != 0 && body[line - 1] != '\n') {
    line = body.find('\n', line);
    if (line == std::string_view::npos) return std::nullopt;
    ++line;
  }
  while (line < body.size()) {
    if (body[line] == '-') {
      if (auto d = delimiter_at(body, line, delim)) return d;
    }
    const void* nl = std::memchr(body.data() + line, '\n', body.size() - line);
    if (!nl) break;
    line = static_cast<std::size_t>(static_cast<const char*>(nl) - body.data()) + 1;
  }
  return std::nullopt;
}

// What the walk carries besides what it yields.
struct Walk {
  std::string_view fallback_charset;
  // The first plain-text or HTML part that only its name made an attachment, read as text:
  // the body when no part is (a mailer that names its only text part "msg.txt").
  std::optional<BodyParts> named_text;
};

Result<void> walk(const Entity& e, BodyParts& out, Walk& w, int depth);

// Calls `visit` with the text of each part of a multipart body, up to its closing delimiter,
// and stops early when `visit` returns false. Blank parts are skipped.
template <class Visit>
void for_each_part(std::string_view body, std::string_view delim, Visit&& visit) {
  auto d = next_delimiter(body, 0, delim);  // what stands before it is the preamble
  while (d && !d->closing) {
    auto next = next_delimiter(body, d->next_line, delim);
    std::size_t end = next ? next->line_start : body.size();
    // The line break before a delimiter belongs to the delimiter.
    if (next && end > d->next_line && body[end - 1] == '\n') --end;
    if (next && end > d->next_line && body[end - 1] == '\r') --end;
    std::string_view part = body.substr(d->next_line, end > d->next_line ? end - d->next_line : 0);
    if (!trim_unicode(part).empty() && !visit(part)) return;
    d = next;
  }
}

HeaderMap part_headers(std::string_view part_header_block, std::string_view fallback_charset) {
  return header_map(unfold_headers(header_block_text(part_header_block, fallback_charset)));
}

bool has_content_id(const HeaderMap& headers, std::string_view id) {
  const std::string* cid = find_header(headers, kContentId);
  return cid && content_id_of(*cid) == id;
}

Result<void> walk_multipart(const Entity& e, BodyParts& out, Walk& w, int depth) {
  const std::string* boundary = e.type.param("boundary");
  if (!boundary || boundary->empty()) {
    // Nothing marks where its parts begin: what it holds is kept as text rather than lost.
    add_text(e, out);
    return {};
  }
  std::string delim = "--" + *boundary;
  const std::string_view child_type = e.mime_type == "multipart/digest" ? kDigestPartType : kPlainText;
  const bool alternative = e.mime_type == "multipart/alternative";
  const bool related = e.mime_type == "multipart/related";

  // The root of a related body: the part its start parameter names, or else its first part.
  std::string start;
  if (const std::string* s = related ? e.type.param("start") : nullptr) start = content_id_of(*s);
  if (!start.empty()) {
    bool named = false;
    for_each_part(e.body, delim, [&](std::string_view part) {
      named = has_content_id(part_headers(split_entity(part).headers, w.fallback_charset), start);
      return !named;
    });
    if (!named) start.clear();
  }
  bool root_seen = false;

  // The forms of an alternative replace one another's HTML, the last winning. Any other
  // multipart holds pieces of one message in order (Apple Mail's text before and after a file,
  // a list server's footer): their HTML is joined, and replaces earlier HTML as one.
  std::optional<std::string> joined_html;
  Result<void> result;
  for_each_part(e.body, delim, [&](std::string_view part) {
    EntitySplit split = split_entity(part);
    HeaderMap headers = part_headers(split.headers, w.fallback_charset);
    Entity child = make_entity(headers, split.body, /*in_multipart=*/true, child_type);
    const bool other_text = child.mime_type.starts_with("text/") && child.mime_type != kPlainText &&
                            child.mime_type != "text/html";
    if (alternative) {
      child.kept_aside = other_text;
      result = walk(child, out, w, depth + 1);
      return result.has_value();
    }
    if (related) {
      bool root = !root_seen && (start.empty() || has_content_id(headers, start));
      root_seen = root_seen || root;
      child.kept_aside = other_text && !root;
    }
    std::optional<std::string> earlier = std::exchange(out.html, std::nullopt);
    result = walk(child, out, w, depth + 1);
    if (out.html) {
      if (joined_html) joined_html->append(*out.html);
      else joined_html = std::move(out.html);
    }
    out.html = std::move(earlier);
    return result.has_value();
  });
  if (joined_html) out.html = std::move(joined_html);
  return result;
}

Result<void> walk(const Entity& e, BodyParts& out, Walk& w, int depth) {
  bool attachment = false;
  bool inline_disposition = false;
  std::optional<std::string> name;
  if (const std::string* raw = find_header(e.headers, kDisposition)) {
    ParameterizedValue disposition = parse_parameterized(*raw);
    attachment = iequals_ascii(disposition.value, "attachment");
    inline_disposition = iequals_ascii(disposition.value, "inline");
    name = filename_from(disposition);
  }
  if (!name) name = filename_from(e.type);
  bool multipart = e.mime_type.starts_with("multipart/");
  bool text = e.mime_type.starts_with("text/");
  // A message of one text part is that text, whatever name or disposition the part carries.
  if (text && !e.in_multipart) {
    add_text(e, out);
    return {};
  }
  // Nor is a message whose body is a multipart ever one attachment: mailers put a name or an
  // attachment disposition on the top-level type, and the message would show empty.
  if (multipart && depth == 0) return walk_multipart(e, out, w, depth);
  // A text the sender attached inline ("inline; filename=note.txt") is meant to be read in
  // place: it is body text, and it is offered as a file too.
  const bool readable = e.mime_type == kPlainText || e.mime_type == "text/html";
  if (inline_disposition && name && !e.kept_aside && readable) {
    add_attachment(e, std::move(name), out);
    add_text(e, out);
    return {};
  }
  if (attachment || name || e.kept_aside || (multipart && depth >= kMaxMultipartDepth) ||
      (!multipart && !text)) {
    // Only a name makes this text a file: it is kept as the body in case no part is one.
    if (readable && name && !attachment && !e.kept_aside && !w.named_text) {
      add_text(e, w.named_text.emplace());
    }
    add_attachment(e, std::move(name), out);
    return {};
  }
  if (multipart) return walk_multipart(e, out, w, depth);
  add_text(e, out);
  return {};
}

}  // namespace

std::optional<std::string> extract_filename(std::string_view header_value) {
  if (header_value.find('=') == std::string_view::npos) return std::nullopt;
  return filename_from(parse_parameterized(header_value));
}

Result<void> parse_entity_body(const HeaderMap& headers, std::string_view body, BodyParts& out,
                               std::string_view fallback_charset) {
  Walk w{fallback_charset, std::nullopt};
  Result<void> result = walk(make_entity(headers, body, /*in_multipart=*/false), out, w, 0);
  if (out.text.empty() && !out.html && w.named_text) {
    out.text = std::move(w.named_text->text);
    out.html = std::move(w.named_text->html);
  }
  return result;
}

Result<void> parse_body(std::string_view content_type, std::string_view transfer_encoding, std::string_view body,
                        BodyParts& out) {
  HeaderMap headers;
  headers.emplace(kContentType, std::string(content_type));
  headers.emplace(kTransferEncoding, std::string(transfer_encoding));
  return parse_entity_body(headers, body, out);
}

}  // namespace tidewell
