// JSON forms of the records that carry secrets: the token endpoint's answer and an account's
// secrets in the credential store. Their failure texts never quote a value they found.
#include "records/json.h"
#include "records/record_json.h"

namespace tidewell {
namespace {

// Needed by both parsing functions below: the options are passed per call, so a new function that
// reads a secret must pass them too, or its failure text may quote a token.
constexpr JsonReaderOptions kSecretReading{.redact_values = true};

// Only access_token is required; an answer without it fails to read. expires_in stays as the
// endpoint gave it, a lifetime in seconds under OAuth 2.0, whereas AccountSecrets keeps expires_at
// as a moment in time.
constexpr Field<TokenExchangeResponse> kTokenResponseFields[] = {
    field<&TokenExchangeResponse::access_token>("access_token"),
    field<&TokenExchangeResponse::token_type>("token_type", kOptional),
    field<&TokenExchangeResponse::expires_in>("expires_in", kOptional),
    field<&TokenExchangeResponse::refresh_token>("refresh_token", kOptional),
    field<&TokenExchangeResponse::scope>("scope", kOptional),
    field<&TokenExchangeResponse::id_token>("id_token", kOptional),
};

// scopes is required even when there are none, so an account without scopes must be stored with an
// empty list.
constexpr Field<AccountSecrets> kAccountSecretsFields[] = {
    field<&AccountSecrets::account_id>("account_id"),
    field<&AccountSecrets::access_token>("access_token"),
    field<&AccountSecrets::refresh_token>("refresh_token", kOptional),
    field<&AccountSecrets::client_id>("client_id", kOptional),
    field<&AccountSecrets::client_secret>("client_secret", kOptional),
    field<&AccountSecrets::expires_at>("expires_at", kOptional),
    field<&AccountSecrets::scopes>("scopes"),
};
constexpr RecordSpec<AccountSecrets> kAccountSecrets{"AccountSecrets", kAccountSecretsFields};

}  // namespace

bool json_read(JsonReader& r, TokenExchangeResponse& out) {
  return read_record(r, out, {"TokenExchangeResponse", kTokenResponseFields});
}
void json_write(JsonWriter& w, const AccountSecrets& v) { write_record(w, v, kAccountSecrets); }
bool json_read(JsonReader& r, AccountSecrets& out) { return read_record(r, out, kAccountSecrets); }

JsonResult<TokenExchangeResponse> token_response_from_json(std::string_view text) {
  return from_json_text<TokenExchangeResponse>(text, kSecretReading);
}

// redact_values covers failure texts of the reader only. The text returned here holds the tokens
// and the client secret themselves, so it belongs in the credential store and not in a log.
std::string account_secrets_to_json(const AccountSecrets& v) { return to_json_text(v); }
JsonResult<AccountSecrets> account_secrets_from_json(std::string_view text) {
  return from_json_text<AccountSecrets>(text, kSecretReading);
}

}  // namespace tidewell
