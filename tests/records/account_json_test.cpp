/*
 * Pins down the JSON form of account settings and account summaries. Exact strings fix the member
 * names, their order, the nulls and the time format, since stored or exchanged text depends on
 * them. Reading is then tested on its own: round trips through the writer, then a table of
 * accepted and refused texts with the expected error and its position. The auth_type tag decides
 * which kind of settings the remaining members describe, in an object as well as in an array,
 * where the tag comes first.
 */
#include <gtest/gtest.h>

#include "records/json.h"
#include "records/json_test_support.h"

namespace tidewell {
namespace {

using testing::failure_text;

// The nanoseconds use all nine digits, so a writer or reader that rounds to micro- or milliseconds
// fails the tests below.
const Timestamp kExpiry = timestamp_from_civil({2024, 3, 5, 7, 8, 9, 123'456'789});

OAuthTokenData full_oauth() {
  return {"client-1", "secret-1", "access-1", "refresh-1", kExpiry, {"scope.a", "scope b"}};
}

// The password contains a quote, which makes the golden text check escaping as well. The TLS and
// STARTTLS flags differ between IMAP and SMTP, so swapped members would show.
ImapSmtpConfig full_imap() {
  return {"imap.example.org", 993, true, false, "smtp.example.org", 587, false, true, "ann", "pa\"ss"};
}

TEST(AccountJson, AuthConfigGolden) {
  EXPECT_EQ(auth_config_to_json(MockAuth{}), R"({"auth_type":"mock"})");
  // The size is counted independently of the raw string: two braces, 11 characters for the quoted
  // key, a colon and 6 for the quoted value make 20, with no space or line end added.
  EXPECT_EQ(auth_config_to_json(MockAuth{}).size(), 20u);
  EXPECT_EQ(auth_config_to_json(full_oauth()),
            R"({"auth_type":"o_auth2","client_id":"client-1","client_secret":"secret-1","access_token":"access-1",)"
            R"("refresh_token":"refresh-1","expires_at":"2024-03-05T07:08:09.123456789Z","scopes":["scope.a","scope b"]})");
  // Absent optional values are written as null and an empty list as [], so the set of members
  // stays the same however little is filled in.
  EXPECT_EQ(auth_config_to_json(OAuthTokenData{"c", std::nullopt, "a", std::nullopt, std::nullopt, {}}),
            R"({"auth_type":"o_auth2","client_id":"c","client_secret":null,"access_token":"a",)"
            R"("refresh_token":null,"expires_at":null,"scopes":[]})");
  EXPECT_EQ(auth_config_to_json(full_imap()),
            R"({"auth_type":"password","imap_host":"imap.example.org","imap_port":993,"imap_tls":true,)"
            R"("imap_starttls":false,"smtp_host":"smtp.example.org","smtp_port":587,"smtp_tls":false,)"
            R"("smtp_starttls":true,"username":"ann","password":"pa\"ss"})");
}

TEST(AccountJson, AuthConfigRoundTripsToTheNanosecond) {
  // The variants sit on the edges: no password, and the lowest and highest port a u16 holds.
  ImapSmtpConfig no_password = full_imap();
  no_password.password.reset();
  no_password.imap_port = 0;
  no_password.smtp_port = 65535;
  // This time is one nanosecond after 23:59:59 on the last day before 1970, so it counts as
  // negative from the Unix epoch while its fraction is positive. Careless division would shift it
  // by a second.
  OAuthTokenData sparse{"", std::nullopt, "", std::nullopt, timestamp_from_civil({1969, 12, 31, 23, 59, 59, 1}), {}};
  const AuthConfig configs[] = {full_oauth(), sparse, full_imap(), no_password, MockAuth{}};
  for (const AuthConfig& config : configs) {
    const std::string text = auth_config_to_json(config);
    const auto back = auth_config_from_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().text();
    EXPECT_EQ(*back, config) << text;
  }
}

TEST(AccountJson, AuthConfigReading) {
  struct Case {
    std::string text;
    const char* error;  // "" when it reads
  };
  // These members leave out auth_type so that each case can put the tag first, last, twice or
  // nowhere. They are 46 characters long; with two braces the object without a tag ends at column
  // 48, where its error is reported.
  const std::string oauth_members = R"("client_id":"c","access_token":"a","scopes":[])";
  // imap_port is left out so that a case can supply a bad one or none. After the 36 characters up
  // to its colon, 65536 ends at column 41 and -1 at column 38, which are the positions expected
  // below.
  const std::string imap_members =
      R"("imap_host":"h","imap_tls":true,"imap_starttls":false,"smtp_host":"s","smtp_port":465,)"
      R"("smtp_tls":true,"smtp_starttls":false,"username":"u")";
  // Unknown members are skipped, even nested ones, but a repeated known member is refused. Errors
  // name only the kind of value found, not the value, as these texts hold secrets. In array form
  // the tag is taken off before counting: "password" followed by nine entries is reported as
  // length 9, not 10. Extra entries after a complete array are trailing characters.
  const Case cases[] = {
      {"{" + oauth_members + R"(,"auth_type":"o_auth2"})", ""},
      {" \r\n\t{\"auth_type\":\"o_auth2\"," + oauth_members + "} \n\t\r", ""},
      {R"({"auth_type":"o_auth2","scopes":[],"client_id":"c","access_token":"a","clientid":5,"x":{"y":[null]}})", ""},
      {R"({"auth_type":"mock","anything":[1,{"a":null}],"scopes":null})", ""},
      {R"({"auth_type":"password","imap_port":993,)" + imap_members + "}", ""},
      {R"({"auth_type":"password","imap_port":993,"password":null,)" + imap_members + "}", ""},
      {R"(["mock"])", ""},
      {R"(["o_auth2","c",null,"a",null,null,["s"]])", ""},
      {R"(["password","h",993,true,false,"s",465,true,false,"u",null])", ""},
      // Refused.
      {"{" + oauth_members + "}", "missing field `auth_type` at line 1 column 48"},
      {R"({"auth_type":"o_auth2","auth_type":"o_auth2",)" + oauth_members + "}",
       "duplicate field `auth_type` at line 1 column 34"},
      {R"({"auth_type":"OAuth2",)" + oauth_members + "}",
       "unknown variant, expected one of `o_auth2`, `password`, `mock` at line 1 column 21"},
      {R"({"auth_type":"MOCK"})", "unknown variant, expected one of `o_auth2`, `password`, `mock` at line 1 column 19"},
      {R"({"auth_type":null})", "invalid type: null, expected variant identifier at line 1 column 17"},
      {R"({"auth_type":"o_auth2","client_id":"c","access_token":"a"})", "missing field `scopes` at line 1 column 58"},
      {R"({"auth_type":"o_auth2","client_id":"c","access_token":"a","scopes":[],"client_id":"d"})",
       "duplicate field `client_id` at line 1 column 82"},
      {R"({"auth_type":"o_auth2","client_id":"c","access_token":"a","scopes":[1]})",
       "invalid type: integer, expected a string at line 1 column 69"},
      {R"({"auth_type":"o_auth2","client_id":null,"access_token":"a","scopes":[]})",
       "invalid type: null, expected a string at line 1 column 39"},
      {R"({"auth_type":"o_auth2","client_id":"c","access_token":"a","scopes":[],"expires_at":"yesterday"})",
       "invalid value: string, expected an RFC 3339 date and time at line 1 column 94"},
      {R"({"auth_type":"o_auth2","client_id":"c","access_token":"a","scopes":[],"expires_at":17})",
       "invalid type: integer, expected an RFC 3339 date and time at line 1 column 85"},
      {R"({"auth_type":"password","imap_port":65536,)" + imap_members + "}",
       "invalid value: integer, expected u16 at line 1 column 41"},
      {R"({"auth_type":"password","imap_port":-1,)" + imap_members + "}",
       "invalid value: integer, expected u16 at line 1 column 38"},
      {R"({"auth_type":"password","imap_port":993.0,)" + imap_members + "}",
       "invalid type: floating point, expected u16 at line 1 column 41"},
      {R"({"auth_type":"password","imap_port":"993",)" + imap_members + "}",
       "invalid type: string, expected u16 at line 1 column 41"},
      {R"({"auth_type":"password","imap_port":993,"imap_tls":"true","imap_starttls":false,"smtp_host":"s",)"
       R"("smtp_port":465,"smtp_tls":true,"smtp_starttls":false,"username":"u","imap_host":"h"})",
       "invalid type: string, expected a boolean at line 1 column 57"},
      {R"({"auth_type":"password",)" + imap_members + "}", "missing field `imap_port` at line 1 column 163"},
      {R"(["mock",null])", "trailing characters at line 1 column 9"},
      {R"([])", "missing field `auth_type` at line 1 column 2"},
      {R"(["password","h",993,true,false,"s",465,true,false,"u"])",
       "invalid length 9, expected struct ImapSmtpConfig with 10 elements at line 1 column 54"},
      {R"(["o_auth2","c",null,"a",null,null,[],1])", "trailing characters at line 1 column 38"},
      {R"("o_auth2")", "invalid type: string, expected internally tagged enum AuthConfig at line 1 column 9"},
      {R"({"auth_type":"mock"}x)", "trailing characters at line 1 column 21"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text(auth_config_from_json(c.text)), c.error) << c.text;
}

TEST(AccountJson, AuthConfigReadingDetails) {
  // An offset is converted to UTC and written back with Z.
  const auto read = auth_config_from_json(
      R"({"auth_type":"o_auth2","client_id":"c","access_token":"a","scopes":["x"],"expires_at":"2024-03-05T09:08:09.5+02:00"})");
  ASSERT_TRUE(read) << read.error().text();
  const auto& oauth = std::get<OAuthTokenData>(*read);
  EXPECT_EQ(oauth.expires_at, timestamp_from_civil({2024, 3, 5, 7, 8, 9, 500'000'000}));
  EXPECT_EQ(oauth.scopes, std::vector<std::string>{"x"});
  EXPECT_FALSE(oauth.client_secret);
  // The half second is written as .500, with three digits, though the input had one. The golden
  // text above shows nine digits where the time needs them.
  EXPECT_NE(auth_config_to_json(*read).find(R"("expires_at":"2024-03-05T07:08:09.500Z")"), std::string::npos);

  const auto imap = auth_config_from_json(R"(["password","h",993,true,false,"s",465,true,false,"u","pw"])");
  ASSERT_TRUE(imap) << imap.error().text();
  EXPECT_EQ(*imap, AuthConfig(ImapSmtpConfig{"h", 993, true, false, "s", 465, true, false, "u", "pw"}));
}

TEST(AccountJson, AccountSummaries) {
  // The account is built with full settings, password included, yet the exact summary text below
  // has no member for them. A field added to the summary must break this test.
  const Account account = account_new("acc_imap_1", "Work \"A\"", "a@x.org", ProviderType::ImapSmtp, full_imap());
  EXPECT_EQ(account.created_at, account.updated_at);
  const char* fresh =
      R"({"id":"acc_imap_1","name":"Work \"A\"","email":"a@x.org","provider_type":"imapsmtp",)"
      R"("connection_status":"connected","last_sync_at":null})";
  EXPECT_EQ(account_summary_to_json(account_summary(account)), fresh);

  const AccountSummary synced{"acc_google_2", "G", "g@x.org", ProviderType::Gmail, ConnectionStatus::Idle,
                              timestamp_from_civil({2024, 3, 5, 7, 8, 9, 0})};
  const char* synced_json =
      R"({"id":"acc_google_2","name":"G","email":"g@x.org","provider_type":"gmail",)"
      R"("connection_status":"idle","last_sync_at":"2024-03-05T07:08:09Z"})";
  // The list is the single summaries joined by commas without spaces, so the expected text can be
  // put together from the two strings already checked.
  EXPECT_EQ(write_accounts_json({account_summary(account), synced}), std::string("[") + fresh + "," + synced_json + "]");
  EXPECT_EQ(write_accounts_json({}), "[]");
}

}  // namespace
}  // namespace tidewell
