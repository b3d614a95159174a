/*
 * Checks how three credential records, the token response, the account secrets and the auth
 * config, are read from JSON, and how account secrets are written. Tables pair an input text with
 * the value it must give or with the exact failure text, position included. Written secrets go
 * back through the reader, so the two must change together. Further tests keep failure messages to
 * the kind of value found, since these records carry tokens and passwords.
 */
#include <gtest/gtest.h>

#include "records/json.h"
#include "records/json_test_support.h"

namespace tidewell {
namespace {

using testing::failure_text;

// The columns show where reading fails. A missing field is noticed at the closing brace, column 23
// of the first refused text, and a duplicate right after its second key, column 34, before its
// value. A wrong scalar is counted in full, so a null token_type ends at 37, but a list is refused
// before its bracket: scope stops at 28, the colon.
TEST(CredentialsJson, TokenResponseReading) {
  struct Case {
    // A missing token_type reads as "" but null is refused; the other optional fields take both as
    // nullopt, and an expires_in of 0 stays 0. The array form needs all six elements in struct
    // order. The largest u64, 18446744073709551615, is read, while one more counts as floating
    // point, as does -0.
    std::string text;
    TokenExchangeResponse value;  // when error is ""
    const char* error;
  };
  const Case cases[] = {
      {R"({"access_token":"a"})", {"a", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":3600,"refresh_token":"r","scope":"x y","id_token":"i"})",
       {"a", "Bearer", 3600, "r", "x y", "i"}, ""},
      {R"({"id_token":null,"scope":null,"refresh_token":null,"expires_in":null,"access_token":"a"})" "\n  ",
       {"a", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
      {R"({"access_token":"a","expires_in":0,"ext":{"n":[1,{"m":[]}]},"arr":[[]]})", {"a", "", 0, {}, {}, {}}, ""},
      {R"({"access_token":"a","expires_in":18446744073709551615})", {"a", "", UINT64_MAX, {}, {}, {}}, ""},
      {R"(["a","Bearer",60,null,"s",null])", {"a", "Bearer", 60, std::nullopt, "s", std::nullopt}, ""},
      // Refused.
      {R"({"token_type":"Bearer"})", {}, "missing field `access_token` at line 1 column 23"},
      {R"({"access_token":"a","token_type":null})", {}, "invalid type: null, expected a string at line 1 column 37"},
      {R"({"access_token":5})", {}, "invalid type: integer, expected a string at line 1 column 17"},
      {R"({"access_token":"a","access_token":"b"})", {}, "duplicate field `access_token` at line 1 column 34"},
      {R"({"access_token":"a","expires_in":3600.0})", {},
       "invalid type: floating point, expected u64 at line 1 column 39"},
      {R"({"access_token":"a","expires_in":3.6e3})", {},
       "invalid type: floating point, expected u64 at line 1 column 38"},
      {R"({"access_token":"a","expires_in":-1})", {}, "invalid value: integer, expected u64 at line 1 column 35"},
      {R"({"access_token":"a","expires_in":-0})", {},
       "invalid type: floating point, expected u64 at line 1 column 35"},
      {R"({"access_token":"a","expires_in":18446744073709551616})", {},
       "invalid type: floating point, expected u64 at line 1 column 53"},
      {R"({"access_token":"a","expires_in":"3600"})", {}, "invalid type: string, expected u64 at line 1 column 39"},
      {R"({"access_token":"a","expires_in":true})", {}, "invalid type: boolean, expected u64 at line 1 column 37"},
      {R"({"access_token":"a","scope":["x"]})", {}, "invalid type: sequence, expected a string at line 1 column 28"},
      {R"({"access_token":"a"} {})", {}, "trailing characters at line 1 column 22"},
      {R"({"access_token":"a"}.)", {}, "trailing characters at line 1 column 21"},
      {R"(["a","Bearer",60,null,"s"])", {},
       "invalid length 5, expected struct TokenExchangeResponse with 6 elements at line 1 column 26"},
      {R"(["a","Bearer",60,null,"s",null,1])", {}, "trailing characters at line 1 column 32"},
      {"42", {}, "invalid type: integer, expected struct TokenExchangeResponse at line 1 column 2"},
      {"", {}, "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto got = token_response_from_json(c.text);
    EXPECT_EQ(failure_text(got), c.error) << c.text;
    // Refused cases carry an empty value that is not meant for comparison, and *got needs a
    // successful reading.
    if (got) {
      EXPECT_EQ(*got, c.value) << c.text;
    }
  }
}

// Sets every optional field. The quote in the access token forces an escape, and the 100
// nanoseconds make the timestamp show nine fractional digits, .000000100.
AccountSecrets full_secrets() {
  return {"acc_google_1", "ya29.tok\"en", "1//refresh", "client.apps", "shh",
          timestamp_from_civil({2031, 1, 2, 3, 4, 5, 100}), {"openid", "https://mail.google.com/"}};
}

// Absent optional fields are written as null, not left out, and no scopes as []. Comparing whole
// strings makes key order and spacing part of the format.
TEST(CredentialsJson, SecretsWrittenForm) {
  const AccountSecrets password_only{"acc_imap_1", "p\\w", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}};
  EXPECT_EQ(account_secrets_to_json(password_only),
            R"({"account_id":"acc_imap_1","access_token":"p\\w","refresh_token":null,"client_id":null,)"
            R"("client_secret":null,"expires_at":null,"scopes":[]})");
  EXPECT_EQ(account_secrets_to_json(full_secrets()),
            R"({"account_id":"acc_google_1","access_token":"ya29.tok\"en","refresh_token":"1//refresh",)"
            R"("client_id":"client.apps","client_secret":"shh","expires_at":"2031-01-02T03:04:05.000000100Z",)"
            R"("scopes":["openid","https://mail.google.com/"]})");
  for (const AccountSecrets& s : {password_only, full_secrets()}) {
    const auto back = account_secrets_from_json(account_secrets_to_json(s));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
  }
}

// The accepted texts reorder members, add an unknown one or omit optional fields, yet all give the
// minimal record. scopes must be present and a list; null does not stand for an empty one. With
// several fields missing, the first in struct order is named, so {"scopes":[]} reports account_id.
// A repeated key is refused even with equal values. A short array fails at its closing bracket, a
// long one at the first extra element.
TEST(CredentialsJson, SecretsReading) {
  const AccountSecrets minimal{"a", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}};
  struct Case {
    std::string text;
    const char* error;  // "" when it reads as `minimal`
  };
  const Case cases[] = {
      {R"({"account_id":"a","access_token":"t","scopes":[]})", ""},
      {R"({"scopes":[],"token_type":"Bearer","access_token":"t","refresh_token":null,"account_id":"a"})" "\n", ""},
      {R"(["a","t",null,null,null,null,[]])", ""},
      {R"({"account_id":"a","access_token":"t"})", "missing field `scopes` at line 1 column 37"},
      {R"({"scopes":[]})", "missing field `account_id` at line 1 column 13"},
      {R"({"account_id":"a","scopes":[]})", "missing field `access_token` at line 1 column 30"},
      {R"({"account_id":"a","access_token":"t","scopes":null})", "invalid type: null, expected a sequence at line 1 column 50"},
      {R"({"account_id":"a","account_id":"a","access_token":"t","scopes":[]})",
       "duplicate field `account_id` at line 1 column 30"},
      {R"(["a","t",null,null,null,null])", "invalid length 6, expected struct AccountSecrets with 7 elements at line 1 column 29"},
      {R"(["a","t",null,null,null,null,[],null])", "trailing characters at line 1 column 33"},
      {R"({"account_id":"a","access_token":"t","scopes":[]}x)", "trailing characters at line 1 column 50"},
      {"true", "invalid type: boolean, expected struct AccountSecrets at line 1 column 4"},
  };
  for (const auto& c : cases) {
    const auto got = account_secrets_from_json(c.text);
    EXPECT_EQ(failure_text(got), c.error) << c.text;
    if (got) {
      EXPECT_EQ(*got, minimal) << c.text;
    }
  }
}

// SECRET-3 is a well-formed account_id whose record fails for a missing field, so values already
// read must stay out of the message too.
TEST(CredentialsJson, FailuresOfSecretRecordsNeverQuoteWhatTheyFound) {
  // Each text holds a secret where a value of another kind belongs.
  const std::string texts[] = {
      R"({"account_id":"a","access_token":"t","scopes":[],"expires_at":"SECRET-1"})",
      R"({"account_id":"a","access_token":"t","scopes":"SECRET-2"})",
      R"({"account_id":"SECRET-3"})",
      R"("SECRET-4")",
  };
  for (const auto& text : texts) {
    const auto got = account_secrets_from_json(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().text().find("SECRET"), std::string::npos) << got.error().text();
  }
  const auto token = token_response_from_json(R"({"access_token":"a","expires_in":"SECRET-5"})");
  ASSERT_FALSE(token);
  // message holds the failure without the line and column that text() adds, so these comparisons
  // do not depend on position.
  EXPECT_EQ(token.error().message, "invalid type: string, expected u64");
  const auto config = auth_config_from_json(R"({"auth_type":"SECRET-6","password":"SECRET-7"})");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "unknown variant, expected one of `o_auth2`, `password`, `mock`");
  // In array form the variant tag comes first and its fields follow in order, which makes the
  // third element the port.
  const auto port = auth_config_from_json(R"(["password","h","SECRET-8"])");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().message, "invalid type: string, expected u16");
}

// Compares full messages for numbers and booleans. 3600.9 for a u64 is the wrong kind, an invalid
// type; -36009 for a u64 and 99999 for a u16, whose top is 65535, are integers outside the range,
// an invalid value.
TEST(CredentialsJson, FailuresOfSecretRecordsQuoteNoFoundValueOfAnyKind) {
  struct Case {
    std::string got;
    const char* message;
  };
  // The word "read" stands for success and equals none of the expected messages, so a text
  // accepted by mistake fails its comparison.
  auto message_of = [](const auto& result) { return result ? std::string("read") : result.error().message; };
  const Case cases[] = {
      {message_of(account_secrets_from_json(R"({"account_id":"a","access_token":987654321,"scopes":[]})")),
       "invalid type: integer, expected a string"},
      {message_of(account_secrets_from_json(R"({"account_id":"a","access_token":-987654321,"scopes":[]})")),
       "invalid type: integer, expected a string"},
      {message_of(account_secrets_from_json(R"({"account_id":"a","access_token":98765.4321,"scopes":[]})")),
       "invalid type: floating point, expected a string"},
      {message_of(account_secrets_from_json(R"({"account_id":"a","access_token":"t","scopes":[true]})")),
       "invalid type: boolean, expected a string"},
      {message_of(token_response_from_json(R"({"access_token":false})")), "invalid type: boolean, expected a string"},
      {message_of(token_response_from_json(R"({"access_token":"a","expires_in":-36009})")),
       "invalid value: integer, expected u64"},
      {message_of(token_response_from_json(R"({"access_token":"a","expires_in":3600.9})")),
       "invalid type: floating point, expected u64"},
      {message_of(auth_config_from_json(
           R"({"auth_type":"password","imap_host":"h","imap_port":99999,"imap_tls":true,"imap_starttls":false,)"
           R"("smtp_host":"s","smtp_port":465,"smtp_tls":true,"smtp_starttls":false,"username":"u","password":"p"})")),
       "invalid value: integer, expected u16"},
      {message_of(auth_config_from_json(R"({"auth_type":"o_auth2","client_id":"c","access_token":31415926,"scopes":[]})")),
       "invalid type: integer, expected a string"},
      {message_of(auth_config_from_json(R"({"auth_type":true})")), "invalid type: boolean, expected variant identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.message);
}

// Members with unknown names are passed over even when their number, like 1e400, exceeds the
// double limit of about 1.8e308, at the top level or nested.
TEST(CredentialsJson, SkippedMembersMayHoldAnyNumber) {
  const auto secrets = account_secrets_from_json(
      R"({"account_id":"a","x":1e400,"access_token":"t","y":[-1E+999,{"z":123456789012345678901234567890}],"scopes":[]})");
  ASSERT_TRUE(secrets) << secrets.error().text();
  EXPECT_EQ(secrets->access_token, "t");
  const auto config = auth_config_from_json(R"({"auth_type":"mock","big":1e400})");
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_TRUE(std::holds_alternative<MockAuth>(*config));
  const auto token = token_response_from_json(R"({"access_token":"a","ext_expires_in":1e400})");
  ASSERT_TRUE(token) << token.error().text();
  // A number out of range is still refused where it is read.
  const auto read = token_response_from_json(R"({"access_token":"a","expires_in":1e400})");
  ASSERT_FALSE(read);
  // The range failure wins over the type failure here; 3.6e3, which fits a double, gets the
  // floating point message instead.
  EXPECT_EQ(read.error().message, "number out of range");
}

}  // namespace
}  // namespace tidewell
