// JSON forms of the small records the page receives: mail events, sign-in readiness, search hits.
#include "records/json.h"
#include "records/record_json.h"

namespace tidewell {
namespace {

// Table order is member order in the text: kind synced, account a1 and count 3 give
// {"kind":"synced","account_id":"a1","new_count":3}.
constexpr Field<MailEventPayload> kPayloadFields[] = {
    field<&MailEventPayload::kind>("kind"),
    field<&MailEventPayload::account_id>("account_id"),
    field<&MailEventPayload::new_count>("new_count"),
};

constexpr Field<SignInReadiness> kReadinessFields[] = {
    field<&SignInReadiness::google>("google"),
    field<&SignInReadiness::microsoft>("microsoft"),
};

// No entry carries kOmitNone, so a hit is written with its full set of keys, and an empty string
// appears as such rather than being left out.
constexpr Field<SearchHit> kSearchHitFields[] = {
    field<&SearchHit::message_id>("message_id"),
    field<&SearchHit::thread_id>("thread_id"),
    field<&SearchHit::account_id>("account_id"),
    field<&SearchHit::folder_id>("folder_id"),
    field<&SearchHit::subject>("subject"),
    field<&SearchHit::snippet>("snippet"),
    field<&SearchHit::from>("from"),
    field<&SearchHit::received_at>("received_at"),
    field<&SearchHit::has_attachments>("has_attachments"),
    field<&SearchHit::is_unread>("is_unread"),
    field<&SearchHit::score>("score"),
};

}  // namespace

// The braces build a short-lived RecordSpec whose span points into the constexpr table. Writing
// uses only the fields; the record name serves the failure texts of readers.
void json_write(JsonWriter& w, const MailEventPayload& v) { write_record(w, v, {"MailEventPayload", kPayloadFields}); }
void json_write(JsonWriter& w, const SignInReadiness& v) { write_record(w, v, {"SignInReadiness", kReadinessFields}); }
void json_write(JsonWriter& w, const SearchHit& v) { write_record(w, v, {"SearchHit", kSearchHitFields}); }

std::string mail_event_payload_to_json(const MailEventPayload& v) { return to_json_text(v); }
std::string sign_in_readiness_to_json(const SignInReadiness& v) { return to_json_text(v); }
std::string search_hit_to_json(const SearchHit& v) { return to_json_text(v); }
// The vector overload of json_write calls the SearchHit one for each element, in list order; an
// empty list gives [].
std::string write_search_hits_json(const std::vector<SearchHit>& v) { return to_json_text(v); }

}  // namespace tidewell
