// JSON forms of accounts and their authentication settings.
#include <array>

#include "records/json.h"
#include "records/record_json.h"

namespace tidewell {
namespace {

// The order of the entries counts as well as their names: the array form has no names and is
// matched by position, so moving an entry changes what stored arrays mean.
constexpr Field<OAuthTokenData> kOAuthFields[] = {
    field<&OAuthTokenData::client_id>("client_id"),
    field<&OAuthTokenData::client_secret>("client_secret", kOptional),
    field<&OAuthTokenData::access_token>("access_token"),
    field<&OAuthTokenData::refresh_token>("refresh_token", kOptional),
    field<&OAuthTokenData::expires_at>("expires_at", kOptional),
    field<&OAuthTokenData::scopes>("scopes"),
};

constexpr Field<ImapSmtpConfig> kImapSmtpFields[] = {
    field<&ImapSmtpConfig::imap_host>("imap_host"),
    field<&ImapSmtpConfig::imap_port>("imap_port"),
    field<&ImapSmtpConfig::imap_tls>("imap_tls"),
    field<&ImapSmtpConfig::imap_starttls>("imap_starttls"),
    field<&ImapSmtpConfig::smtp_host>("smtp_host"),
    field<&ImapSmtpConfig::smtp_port>("smtp_port"),
    field<&ImapSmtpConfig::smtp_tls>("smtp_tls"),
    field<&ImapSmtpConfig::smtp_starttls>("smtp_starttls"),
    field<&ImapSmtpConfig::username>("username"),
    field<&ImapSmtpConfig::password>("password", kOptional),
};

constexpr Field<AccountSummary> kAccountSummaryFields[] = {
    field<&AccountSummary::id>("id"),
    field<&AccountSummary::name>("name"),
    field<&AccountSummary::email>("email"),
    field<&AccountSummary::provider_type>("provider_type"),
    field<&AccountSummary::connection_status>("connection_status"),
    field<&AccountSummary::last_sync_at>("last_sync_at"),
};

// The variants' tags, in the order of the AuthConfig alternatives.
constexpr std::array<std::string_view, 3> kAuthTags = {"o_auth2", "password", "mock"};
constexpr std::string_view kAuthTagMember = "auth_type";

// One spec per payload, picked by the alternative's type.
constexpr RecordSpec<OAuthTokenData> payload_spec(const OAuthTokenData*) { return {"OAuthTokenData", kOAuthFields}; }
constexpr RecordSpec<ImapSmtpConfig> payload_spec(const ImapSmtpConfig*) { return {"ImapSmtpConfig", kImapSmtpFields}; }
// With no fields to write, a mock config comes out as {"auth_type":"mock"}.
constexpr RecordSpec<MockAuth> payload_spec(const MockAuth*) { return {"MockAuth", {}}; }

// Turns a position in kAuthTags into an empty payload of the matching type. The index comes from
// read_variant_name, so default stands for 2, "mock". A new alternative needs a tag, a
// payload_spec and a case here; without the case its tag would silently be read as MockAuth.
AuthConfig config_of_tag(std::size_t index) {
  switch (index) {
    case 0: return OAuthTokenData{};
    case 1: return ImapSmtpConfig{};
    default: return MockAuth{};
  }
}

// The object form: the tag may stand anywhere, so every member is collected before the
// payload's fields are matched.
bool read_tagged_object(JsonReader& r, AuthConfig& out) {
  if (!r.begin_object()) return false;
  std::vector<MemberSpan> members;
  std::optional<std::size_t> tag;
  MemberSpan member;
  bool has = false;
  while (true) {
    if (!r.next_member(member.name, has)) return false;
    if (!has) break;
    if (member.name == kAuthTagMember) {
      // Checked before the second value is read, so a repeated tag fails even when both name the
      // same variant.
      if (tag) return r.fail("duplicate field `auth_type`");
      std::size_t index = 0;
      if (!read_variant_name(r, kAuthTags, index)) return false;
      tag = index;
      continue;
    }
    // Until the tag is known the value's type is not, so only its begin and end are noted. In
    // {"scopes":[],"auth_type":"o_auth2"} the span of scopes waits in members until the tag has
    // chosen OAuthTokenData.
    if (!r.skip_value(member.begin, member.end)) return false;
    // Stored as a copy, since the next round of the loop writes over member.
    members.push_back(member);
  }
  if (!tag) return r.fail("missing field `auth_type`");
  // The payload is put in place first and then filled through the visit. A failure after this
  // point leaves out changed and perhaps half filled, so its content counts only when the function
  // returns true.
  out = config_of_tag(*tag);
  return std::visit(
      [&](auto& payload) {
        // The pointer only selects the overload by its type; payload_spec never reads through it.
        const auto spec = payload_spec(&payload);
        MemberReader reader(spec, payload);
        for (const MemberSpan& m : members)
          if (!reader.take(r, m)) return false;
        return reader.finish(r);
      },
      out);
}

// The array form: the tag, then the payload's fields in order.
bool read_tagged_array(JsonReader& r, AuthConfig& out) {
  bool has = false;
  std::size_t index = 0;
  if (!r.begin_array() || !r.next_element(has)) return false;
  // An empty array has no place for a tag and fails with the same words as an object without one.
  if (!has) return r.fail("missing field `auth_type`");
  if (!read_variant_name(r, kAuthTags, index)) return false;
  out = config_of_tag(index);
  // Goes on inside the array already opened, right behind the tag: in
  // ["password","imap.example.org",993,...] the host is the first field and 993 the second.
  return std::visit([&](auto& payload) { return read_positional(r, payload, payload_spec(&payload)); }, out);
}

}  // namespace

void json_write(JsonWriter& w, const AuthConfig& config) {
  w.begin_object();
  w.key(kAuthTagMember);
  // The variant's index picks the tag, so kAuthTags must keep the order of the alternatives: an
  // ImapSmtpConfig has index 1 and is written as "password". The tag goes out first, though
  // reading an object accepts it anywhere.
  w.string(kAuthTags[config.index()]);
  std::visit([&](const auto& payload) { write_members(w, payload, payload_spec(&payload).fields); }, config);
  w.end_object();
}

bool json_read(JsonReader& r, AuthConfig& out) {
  // Peeking tells the kind without consuming the value, so the chosen reader still starts at the
  // opening bracket.
  JsonKind kind;
  if (!r.peek(kind)) return false;
  if (kind == JsonKind::Object) return read_tagged_object(r, out);
  if (kind == JsonKind::Array) return read_tagged_array(r, out);
  return r.fail_invalid_type("internally tagged enum AuthConfig");
}

void json_write(JsonWriter& w, const AccountSummary& v) { write_record(w, v, {"AccountSummary", kAccountSummaryFields}); }

std::string auth_config_to_json(const AuthConfig& config) { return to_json_text(config); }

JsonResult<AuthConfig> auth_config_from_json(std::string_view text) {
  // The text can hold tokens and passwords, so the reader is told to redact values; without the
  // option they could end up in an error message.
  return from_json_text<AuthConfig>(text, {.redact_values = true});
}

std::string account_summary_to_json(const AccountSummary& v) { return to_json_text(v); }
std::string write_accounts_json(const std::vector<AccountSummary>& v) { return to_json_text(v); }

}  // namespace tidewell
