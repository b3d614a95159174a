#include "compose/outgoing.h"

#include "util/ascii.h"
#include "util/base64.h"

namespace tidewell {
namespace {

// The id lists end up in header lines; a line break inside one would start a header of its own.
Result<void> check_message_ids(const std::vector<std::string>& ids, std::string_view header) {
  for (const auto& id : ids) {
    if (has_line_break_or_nul(id)) {
      return fail(ErrorKind::Validation,
                  "Invalid message id in " + std::string(header) + ": line breaks and NUL characters are not allowed");
    }
  }
  return {};
}

// The ids of a reply come from the message answered, whose sender chooses them. A message id has
// no blank to fold at, so one longer than this (in its angle brackets) could only be written on a
// line over the 998-octet limit, even alone on a continuation line; no real message has one, and
// it is left out of In-Reply-To and References.
constexpr std::size_t kLongestWritableId = 997;

bool fits_a_line(const std::string& id) { return id.size() <= kLongestWritableId; }

Result<void> add_recipients(const std::vector<Recipient>& recipients, MessageBuilder& builder,
                            void (MessageBuilder::*add)(Mailbox)) {
  for (const auto& recipient : recipients) {
    auto mailbox = parse_mailbox(recipient);
    if (!mailbox) return std::unexpected(std::move(mailbox.error()));
    (builder.*add)(std::move(*mailbox));
  }
  return {};
}

Result<MimePart> file_part(const Attachment& attachment) {
  auto bytes = base64_decode_strict(attachment.data_base64.value_or(""));
  if (!bytes || (bytes->empty() && attachment.size_bytes > 0)) {
    return fail(ErrorKind::Validation, attachment.filename + " could not be read; attach it again");
  }
  auto type = parse_content_type(attachment.content_type);
  if (!type) type = ContentType{"text", "plain", {{"charset", "utf-8"}}};
  return attachment_part(*type, attachment.filename, *bytes);
}

}  // namespace

Result<BuiltMessage> build_outgoing_message(const OutgoingMessage& message) {
  auto from = parse_mailbox(message.from);
  if (!from) return std::unexpected(std::move(from.error()));
  MessageBuilder builder;
  builder.set_from(std::move(*from));
  builder.set_subject(message.subject);

  for (auto [list, add] : {std::pair{&message.to, &MessageBuilder::add_to}, std::pair{&message.cc, &MessageBuilder::add_cc},
                           std::pair{&message.bcc, &MessageBuilder::add_bcc}}) {
    if (auto added = add_recipients(*list, builder, add); !added) return std::unexpected(std::move(added.error()));
  }

  if (message.in_reply_to) {
    std::vector<std::string> ids{*message.in_reply_to};
    if (auto ok = check_message_ids(ids, "In-Reply-To"); !ok) return std::unexpected(std::move(ok.error()));
    std::string id = angle_bracket_ids(ids).front();
    if (fits_a_line(id)) builder.set_in_reply_to(std::move(id));
  }
  if (!message.references.empty()) {
    if (auto ok = check_message_ids(message.references, "References"); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    std::string joined;
    for (const auto& id : angle_bracket_ids(message.references)) {
      if (!fits_a_line(id)) continue;
      if (!joined.empty()) joined.push_back(' ');
      joined.append(id);
    }
    if (!joined.empty()) builder.set_references(std::move(joined));
  }

  if (message.message_id) {
    std::vector<std::string> ids{*message.message_id};
    TW_TRY(check_message_ids(ids, "Message-ID"));
    builder.set_message_id(angle_bracket_ids(ids).front());
  }

  MimePart body = text_part("plain", message.body_text);
  if (message.body_html) {
    std::vector<MimePart> alternatives;
    alternatives.push_back(std::move(body));
    alternatives.push_back(text_part("html", *message.body_html));
    body = multipart("alternative", std::move(alternatives));
  }
  if (!message.attachments.empty()) {
    std::vector<MimePart> parts;
    parts.push_back(std::move(body));
    for (const auto& attachment : message.attachments) {
      auto part = file_part(attachment);
      if (!part) return std::unexpected(std::move(part.error()));
      parts.push_back(std::move(*part));
    }
    body = multipart("mixed", std::move(parts));
  }
  return builder.build(body);
}

}  // namespace tidewell
