// Readers of the structured command arguments the page sends. The page's argument object was
// parsed before the reader sees a value of it, so these read in the reader's value mode: keys
// in sorted order, the last of repeated keys, failures without a position.
#include "records/json.h"
#include "records/record_json.h"

namespace tidewell {
namespace {

constexpr JsonReaderOptions kArgumentReading{.value_mode = true};
// The account form carries a password: its failures name the kind of a value, never the value.
constexpr JsonReaderOptions kSecretArgumentReading{.redact_values = true, .value_mode = true};

constexpr Field<SendRequest> kSendRequestFields[] = {
    field<&SendRequest::account_id>("account_id"),
    field<&SendRequest::to>("to"),
    field<&SendRequest::cc>("cc", kTrailing),
    field<&SendRequest::bcc>("bcc", kTrailing),
    field<&SendRequest::subject>("subject"),
    field<&SendRequest::body_text>("body_text"),
    field<&SendRequest::body_html>("body_html", kOptional),
    field<&SendRequest::attachments>("attachments", kTrailing),
    field<&SendRequest::in_reply_to>("in_reply_to", kOptional),
    field<&SendRequest::references>("references", kTrailing),
};

constexpr Field<MovedCopies> kMovedCopiesFields[] = {
    field<&MovedCopies::uid_validity>("uid_validity"),
    field<&MovedCopies::uids>("uids"),
};

// "copies" came later and is written only when the server named them: a page that knows
// nothing of it passes the record back unchanged either way.
constexpr Field<MessageRef> kMessageRefFields[] = {
    field<&MessageRef::id>("id"),
    field<&MessageRef::message_id_header>("message_id_header", kOptional),
    field<&MessageRef::copies>("copies", kTrailing | kOmitNone),
};

// The last two came later: a page that sends the four-element array form still reads.
constexpr Field<MessageAction> kMessageActionFields[] = {
    field<&MessageAction::action>("action", kOptional),
    field<&MessageAction::is_read>("is_read", kOptional),
    field<&MessageAction::is_flagged>("is_flagged", kOptional),
    field<&MessageAction::target_folder_id>("target_folder_id", kOptional),
    field<&MessageAction::from_folder_id>("from_folder_id", kTrailing),
    field<&MessageAction::messages>("messages", kTrailing),
};

constexpr Field<ImapInput> kImapInputFields[] = {
    field<&ImapInput::name>("name"),
    field<&ImapInput::email>("email"),
    field<&ImapInput::username>("username"),
    field<&ImapInput::password>("password"),
    field<&ImapInput::imap_host>("imap_host"),
    field<&ImapInput::imap_port>("imap_port"),
    field<&ImapInput::smtp_host>("smtp_host"),
    field<&ImapInput::smtp_port>("smtp_port"),
};

}  // namespace

bool json_read(JsonReader& r, SendRequest& out) { return read_record(r, out, {"SendRequest", kSendRequestFields}); }
void json_write(JsonWriter& w, const MovedCopies& v) { write_record(w, v, {"MovedCopies", kMovedCopiesFields}); }
bool json_read(JsonReader& r, MovedCopies& out) { return read_record(r, out, {"MovedCopies", kMovedCopiesFields}); }
void json_write(JsonWriter& w, const MessageRef& v) { write_record(w, v, {"MessageRef", kMessageRefFields}); }
bool json_read(JsonReader& r, MessageRef& out) { return read_record(r, out, {"MessageRef", kMessageRefFields}); }
bool json_read(JsonReader& r, MessageAction& out) {
  return read_record(r, out, {"MessageAction", kMessageActionFields});
}
bool json_read(JsonReader& r, ImapInput& out) { return read_record(r, out, {"ImapInput", kImapInputFields}); }

JsonResult<SendRequest> send_request_from_json(std::string_view text) {
  return from_json_text<SendRequest>(text, kArgumentReading);
}
JsonResult<MessageAction> message_action_from_json(std::string_view text) {
  return from_json_text<MessageAction>(text, kArgumentReading);
}
JsonResult<ImapInput> imap_input_from_json(std::string_view text) {
  return from_json_text<ImapInput>(text, kSecretArgumentReading);
}

}  // namespace tidewell
