/*
 * Checks the step between a command's raw argument text and a typed value. Each call names the
 * command and the argument, picks that key out of the argument object and reads its value as a
 * record, a text or a limit. On failure the names passed in become the prefix of the error,
 * followed by the reason. The tests therefore compare complete error texts, as a caller would see
 * them, besides the values read.
 */
#include "records/command_args.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// Gives an empty string on success, so a case that should fail but reads after all shows up as a
// plain mismatch in the tables below.
template <typename T>
std::string failure(const CommandArgResult<T>& result) {
  return result ? std::string() : result.error();
}

TEST(CommandArgs, ReadsTheArgumentFromTheArgumentObject) {
  // The sibling argument holds 1e400, which is beyond the range of a double. It must not stop req
  // from being read, since only the named key matters to this call.
  const auto req = deserialize_send_request(
      "send", "req", R"({"other":{"x":1e400},"req":{"account_id":"a","to":[{"email":"b@x"}],"subject":"s","body_text":"t"}})");
  ASSERT_TRUE(req) << req.error();
  // Lists and optional members that the text leaves out come back empty, not as errors.
  EXPECT_EQ(*req, (SendRequest{"a", {{std::nullopt, "b@x"}}, {}, {}, "s", "t", std::nullopt, {}, std::nullopt, {}}));

  const auto action = deserialize_message_action("thread_action", "action", R"({"id":"t1","action":{"action":"archive"}})");
  ASSERT_TRUE(action) << action.error();
  EXPECT_EQ(*action, (MessageAction{"archive", std::nullopt, std::nullopt, std::nullopt}));

  // The parsed object keeps the last of a repeated key.
  const auto input = deserialize_imap_input(
      "add_imap_account", "input",
      R"({"input":null,"input":["n","e","u","p","h",993,"s",465]})");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(*input, (ImapInput{"n", "e", "u", "p", "h", 993, "s", 465}));
}

TEST(CommandArgs, FailureTexts) {
  struct Case {
    std::string got;
    const char* text;
  };
  // The first four cases give the same kind of error for different reasons: no key, a key in the
  // wrong case, an array in place of the argument object, and text that is not JSON. Once the key
  // is found, the reason comes from the record's own reader and may quote the offending value,
  // such as "hello".
  const Case cases[] = {
      {failure(deserialize_send_request("send", "req", "{}")),
       "invalid args `req` for command `send`: command send missing required key req"},
      {failure(deserialize_send_request("send", "req", R"({"Req":{}})")),
       "invalid args `req` for command `send`: command send missing required key req"},
      {failure(deserialize_message_action("thread_action", "action", R"([{"action":{}}])")),
       "invalid args `action` for command `thread_action`: command thread_action missing required key action"},
      {failure(deserialize_message_action("thread_action", "action", "not json")),
       "invalid args `action` for command `thread_action`: command thread_action missing required key action"},
      {failure(deserialize_send_request("send", "req", R"({"req":{"account_id":"a","to":[],"body_text":"b"}})")),
       "invalid args `req` for command `send`: missing field `subject`"},
      {failure(deserialize_send_request("send", "req", R"({"req":"hello"})")),
       "invalid args `req` for command `send`: invalid type: string \"hello\", expected struct SendRequest"},
      {failure(deserialize_message_action("thread_action", "action", R"({"action":{"is_read":"yes"}})")),
       "invalid args `action` for command `thread_action`: invalid type: string \"yes\", expected a boolean"},
      {failure(deserialize_imap_input("add_imap_account", "input", R"({"input":["n","e","u","p","h",993,"s"]})")),
       "invalid args `input` for command `add_imap_account`: invalid length 7, expected struct ImapInput with 8 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.text);
}

TEST(CommandArgs, ImapInputFailuresQuoteNoValue) {
  // The head stops after a comma, inside the inner object, so each case adds the last members and
  // closes both braces. Neither the numeric password nor the port 70000, which is above the u16
  // limit of 65535, may appear in the error.
  const std::string head = R"({"input":{"name":"n","email":"e","username":"u","imap_host":"h","smtp_host":"s",)";
  EXPECT_EQ(failure(deserialize_imap_input("add_imap_account", "input",
                                           head + R"("password":24681357,"imap_port":993,"smtp_port":465}})")),
            "invalid args `input` for command `add_imap_account`: invalid type: integer, expected a string");
  EXPECT_EQ(failure(deserialize_imap_input("add_imap_account", "input",
                                           head + R"("password":"p","imap_port":70000,"smtp_port":465}})")),
            "invalid args `input` for command `add_imap_account`: invalid value: integer, expected u16");
}

TEST(CommandArgs, ScalarArguments) {
  EXPECT_EQ(deserialize_text("thread", "id", R"({"id":"th_1","x":[1]})").value(), "th_1");
  EXPECT_EQ(deserialize_optional_text("folders", "accountId", R"({"accountId":null})").value(), std::nullopt);
  // A missing key and null both mean no value, while an empty string is kept as a value of its
  // own. Callers can tell the two apart.
  EXPECT_EQ(deserialize_optional_text("folders", "accountId", "{}").value(), std::nullopt);
  EXPECT_EQ(deserialize_optional_text("folders", "accountId", R"({"accountId":""})").value(), "");
  // This is the largest 64-bit value; reading it by way of a double would lose its low digits.
  EXPECT_EQ(deserialize_optional_limit("threads", "limit", R"({"limit":18446744073709551615})").value(),
            UINT64_MAX);
  EXPECT_EQ(deserialize_optional_limit("threads", "limit", R"({"limit":null})").value(), std::nullopt);

  struct Case {
    std::string got;
    const char* text;
  };
  // A required text refuses null, unlike the optional one above. Limits are not converted: -1, the
  // string "5" and even 5.0 are refused, although the last is a whole number.
  const Case cases[] = {
      {failure(deserialize_text("thread", "id", "{}")),
       "invalid args `id` for command `thread`: command thread missing required key id"},
      {failure(deserialize_text("thread", "id", R"({"id":null})")),
       "invalid args `id` for command `thread`: invalid type: null, expected a string"},
      {failure(deserialize_text("thread", "id", R"({"id":7})")),
       "invalid args `id` for command `thread`: invalid type: integer `7`, expected a string"},
      {failure(deserialize_optional_text("folders", "accountId", R"({"accountId":true})")),
       "invalid args `accountId` for command `folders`: invalid type: boolean `true`, expected a string"},
      {failure(deserialize_optional_limit("search", "limit", R"({"limit":-1})")),
       "invalid args `limit` for command `search`: invalid value: integer `-1`, expected u64"},
      {failure(deserialize_optional_limit("search", "limit", R"({"limit":"5"})")),
       "invalid args `limit` for command `search`: invalid type: string \"5\", expected u64"},
      {failure(deserialize_optional_limit("search", "limit", R"({"limit":5.0})")),
       "invalid args `limit` for command `search`: invalid type: floating point `5.0`, expected u64"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.text);
}

}  // namespace
}  // namespace tidewell
