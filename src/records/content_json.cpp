// JSON forms of the mail content records.
#include "records/json.h"
#include "records/record_json.h"

namespace tidewell {
namespace {

// Position counts as well as the key: read_record also takes a record as an array, matched by
// place in the table. A Recipient's name is therefore element one and its address element two, and
// a new field belongs at the end.
constexpr Field<Recipient> kRecipientFields[] = {
    field<&Recipient::name>("name", kOptional),
    field<&Recipient::email>("email"),
};
// Shared by json_write and json_read below, so a record is read back with the same table that
// wrote it.
constexpr RecordSpec<Recipient> kRecipient{"Recipient", kRecipientFields};

// Headers travel as a list of key and value records, not as one object, so a header that occurs
// several times, such as Received, keeps each occurrence in its order.
constexpr Field<HeaderPair> kHeaderPairFields[] = {
    field<&HeaderPair::key>("key"),
    field<&HeaderPair::value>("value"),
};
constexpr RecordSpec<HeaderPair> kHeaderPair{"HeaderPair", kHeaderPairFields};

// No field is marked optional: a text that lacks one of the four fails to read instead of leaving
// the struct's default None standing for a result.
constexpr Field<SecurityStatus> kSecurityStatusFields[] = {
    field<&SecurityStatus::spf>("spf"),
    field<&SecurityStatus::dkim>("dkim"),
    field<&SecurityStatus::dmarc>("dmarc"),
    field<&SecurityStatus::encryption>("encryption"),
};
constexpr RecordSpec<SecurityStatus> kSecurityStatus{"SecurityStatus", kSecurityStatusFields};

// data_base64 is left out of the text when the attachment has no content loaded, and kOptional
// lets the reader take the record back without that key. content_id has no kOmitNone, so its key
// is written either way.
constexpr Field<Attachment> kAttachmentFields[] = {
    field<&Attachment::id>("id"),
    field<&Attachment::message_id>("message_id"),
    field<&Attachment::filename>("filename"),
    field<&Attachment::content_type>("content_type"),
    field<&Attachment::size_bytes>("size_bytes"),
    field<&Attachment::content_id>("content_id", kOptional),
    field<&Attachment::data_base64>("data_base64", kOptional | kOmitNone),
};
constexpr RecordSpec<Attachment> kAttachment{"Attachment", kAttachmentFields};

// Folder has a writer below but no reader, so no field says what a missing key means. A reader
// added later would have to settle that for sync_cursor, which may be absent in the struct.
constexpr Field<Folder> kFolderFields[] = {
    field<&Folder::id>("id"),
    field<&Folder::account_id>("account_id"),
    field<&Folder::name>("name"),
    field<&Folder::folder_type>("folder_type"),
    field<&Folder::total_count>("total_count"),
    field<&Folder::unread_count>("unread_count"),
    field<&Folder::sync_cursor>("sync_cursor"),
};

// participants and latest_from hold Recipient records, so a change to kRecipientFields changes
// this form too, and that of Message.
constexpr Field<ThreadSummary> kThreadSummaryFields[] = {
    field<&ThreadSummary::id>("id"),
    field<&ThreadSummary::account_id>("account_id"),
    field<&ThreadSummary::folder_id>("folder_id"),
    field<&ThreadSummary::subject>("subject"),
    field<&ThreadSummary::snippet>("snippet"),
    field<&ThreadSummary::last_message_at>("last_message_at"),
    field<&ThreadSummary::message_count>("message_count"),
    field<&ThreadSummary::unread_count>("unread_count"),
    field<&ThreadSummary::has_attachments>("has_attachments"),
    field<&ThreadSummary::is_flagged>("is_flagged"),
    field<&ThreadSummary::participants>("participants"),
    field<&ThreadSummary::latest_from>("latest_from"),
};

// A member reaches the text only if it is listed here. uid_validity, kept_copy and
// content_identity are not, so a message without a Message-ID cannot be given its message_identity
// from its JSON; code that needs it must work on the struct.
constexpr Field<Message> kMessageFields[] = {
    field<&Message::id>("id"),
    field<&Message::thread_id>("thread_id"),
    field<&Message::account_id>("account_id"),
    field<&Message::folder_id>("folder_id"),
    field<&Message::message_id_header>("message_id_header"),
    field<&Message::in_reply_to>("in_reply_to"),
    field<&Message::references>("references"),
    field<&Message::from>("from"),
    field<&Message::to>("to"),
    field<&Message::cc>("cc"),
    field<&Message::bcc>("bcc"),
    field<&Message::subject>("subject"),
    field<&Message::snippet>("snippet"),
    field<&Message::body_text>("body_text"),
    field<&Message::body_html>("body_html"),
    field<&Message::received_at>("received_at"),
    field<&Message::is_read>("is_read"),
    field<&Message::is_flagged>("is_flagged"),
    field<&Message::is_draft>("is_draft"),
    field<&Message::has_attachments>("has_attachments"),
    field<&Message::security_status>("security_status"),
    field<&Message::attachments>("attachments"),
    field<&Message::headers>("headers"),
};

// The summary sits under its own key, not merged with the rest, and the messages follow the
// vector's order, which is oldest first.
constexpr Field<ThreadDetail> kThreadDetailFields[] = {
    field<&ThreadDetail::thread>("thread"),
    field<&ThreadDetail::messages>("messages"),
};

}  // namespace

void json_write(JsonWriter& w, const Recipient& v) { write_record(w, v, kRecipient); }
void json_write(JsonWriter& w, const HeaderPair& v) { write_record(w, v, kHeaderPair); }
void json_write(JsonWriter& w, const SecurityStatus& v) { write_record(w, v, kSecurityStatus); }
void json_write(JsonWriter& w, const Attachment& v) { write_record(w, v, kAttachment); }
// For this and the next three types the spec is built in place: they are written and not read
// here, so no second function shares it.
void json_write(JsonWriter& w, const Folder& v) { write_record(w, v, {"Folder", kFolderFields}); }
void json_write(JsonWriter& w, const ThreadSummary& v) { write_record(w, v, {"ThreadSummary", kThreadSummaryFields}); }
void json_write(JsonWriter& w, const Message& v) { write_record(w, v, {"Message", kMessageFields}); }
void json_write(JsonWriter& w, const ThreadDetail& v) { write_record(w, v, {"ThreadDetail", kThreadDetailFields}); }

bool json_read(JsonReader& r, Recipient& out) { return read_record(r, out, kRecipient); }
bool json_read(JsonReader& r, HeaderPair& out) { return read_record(r, out, kHeaderPair); }
bool json_read(JsonReader& r, SecurityStatus& out) { return read_record(r, out, kSecurityStatus); }
// No function below parses an attachment by itself; this reader is needed for the attachments list
// inside a SendRequest.
bool json_read(JsonReader& r, Attachment& out) { return read_record(r, out, kAttachment); }

std::string recipient_to_json(const Recipient& v) { return to_json_text(v); }
std::string recipients_to_json(const std::vector<Recipient>& v) { return to_json_text(v); }
std::string header_pair_to_json(const HeaderPair& v) { return to_json_text(v); }
std::string header_pairs_to_json(const std::vector<HeaderPair>& v) { return to_json_text(v); }
std::string security_status_to_json(const SecurityStatus& v) { return to_json_text(v); }
std::string attachment_to_json(const Attachment& v) { return to_json_text(v); }
std::string message_to_json(const Message& v) { return to_json_text(v); }
std::string thread_summary_to_json(const ThreadSummary& v) { return to_json_text(v); }
std::string folder_to_json(const Folder& v) { return to_json_text(v); }
std::string thread_detail_to_json(const ThreadDetail& v) { return to_json_text(v); }
std::string write_folders_json(const std::vector<Folder>& v) { return to_json_text(v); }
std::string write_threads_json(const std::vector<ThreadSummary>& v) { return to_json_text(v); }
std::string string_list_to_json(const std::vector<std::string>& v) { return to_json_text(v); }

// Passes no reader options, unlike the command arguments, which ask for value mode: this text
// comes straight to the reader and was not parsed beforehand.
JsonResult<Recipient> recipient_from_json(std::string_view text) { return from_json_text<Recipient>(text); }
JsonResult<std::vector<Recipient>> recipients_from_json(std::string_view text) {
  return from_json_text<std::vector<Recipient>>(text);
}
// The record goes into the caller's object and the result tells only of success or failure. T is
// deduced from `out`, so it needs no template argument.
JsonResult<void> recipient_from_json_into(std::string_view text, Recipient& out) {
  return from_json_text_into(text, out);
}
JsonResult<void> recipients_from_json_into(std::string_view text, std::vector<Recipient>& out) {
  return from_json_text_into(text, out);
}
JsonResult<std::vector<HeaderPair>> header_pairs_from_json(std::string_view text) {
  return from_json_text<std::vector<HeaderPair>>(text);
}
JsonResult<SecurityStatus> security_status_from_json(std::string_view text) {
  return from_json_text<SecurityStatus>(text);
}
JsonResult<std::vector<std::string>> string_list_from_json(std::string_view text) {
  return from_json_text<std::vector<std::string>>(text);
}

}  // namespace tidewell
