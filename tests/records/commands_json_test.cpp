/*
 * Checks how the records that commands take are read from JSON: send requests, message actions and
 * the account form. Readers accept an object with named members or an array with members by
 * position, and the result is compared as a whole record or as an error text. Errors here carry no
 * line and column, and a repeated member is not refused, because the text is parsed into an object
 * before the record is read from it. Message references are written as well, since a page has to
 * hand them back for an Undo.
 */
#include <gtest/gtest.h>

#include "records/json.h"
#include "records/json_test_support.h"
#include "records/record_json.h"

namespace tidewell {
namespace {

using testing::failure_text;

TEST(CommandsJson, SendRequestDefaultsAndNesting) {
  // Only these four members are required. An empty recipient list and an empty subject are
  // accepted at this level; whether such a message may be sent is not decided by the reader.
  const auto minimal = send_request_from_json(R"({"account_id":"a","to":[],"subject":"","body_text":"b"})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(*minimal, (SendRequest{"a", {}, {}, {}, "", "b", std::nullopt, {}, std::nullopt, {}}));

  // One text mixes both forms at depth: recipients and attachments appear as objects and as arrays
  // in the same list. Unknown members such as Extra, junk and other are skipped at each level
  // where they occur.
  const auto full = send_request_from_json(R"({
      "account_id": "acc", "Extra": {"deep": [null, [1, {"x": true}]]},
      "to": [{"email": "b@x", "junk": [1]}, [null, "c@x"], {"name": "D", "email": "d@x"}],
      "cc": [{"name": null, "email": "e@x"}], "bcc": [],
      "subject": "S", "body_text": "T", "body_html": null,
      "attachments": [
        {"id": "1", "message_id": "", "filename": "a.txt", "content_type": "text/plain", "size_bytes": 3,
         "data_base64": "YWJj", "other": {}},
        ["2", "m", "b.bin", "application/octet-stream", 0, "<cid>", null]],
      "in_reply_to": "<r@x>", "references": ["<q@x>", "<r@x>"],
      "account_id": "acc-last"})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->account_id, "acc-last");  // the parsed object keeps the last of a repeated key
  EXPECT_EQ(full->to, (std::vector<Recipient>{{std::nullopt, "b@x"}, {std::nullopt, "c@x"}, {"D", "d@x"}}));
  EXPECT_EQ(full->cc, (std::vector<Recipient>{{std::nullopt, "e@x"}}));
  EXPECT_FALSE(full->body_html);
  EXPECT_EQ(full->attachments,
            (std::vector<Attachment>{{"1", "", "a.txt", "text/plain", 3, std::nullopt, "YWJj"},
                                     {"2", "m", "b.bin", "application/octet-stream", 0, "<cid>", std::nullopt}}));
  EXPECT_EQ(full->in_reply_to, "<r@x>");
  EXPECT_EQ(full->references, (std::vector<std::string>{"<q@x>", "<r@x>"}));
}

TEST(CommandsJson, SendRequestArrayForm) {
  // The closing bracket is left off so that the same text can end after nine elements or go on to
  // a tenth. Only references, the last element, may be missing at the end; in_reply_to must be
  // there, if only as null.
  const std::string nine = R"(["a",[["N","n@x"]],[],[],"s","t",null,[],null)";
  const auto read9 = send_request_from_json(nine + "]");
  ASSERT_TRUE(read9) << read9.error().text();
  EXPECT_EQ(*read9, (SendRequest{"a", {{"N", "n@x"}}, {}, {}, "s", "t", std::nullopt, {}, std::nullopt, {}}));
  const auto read10 = send_request_from_json(nine + R"(,["<r@x>"]])");
  ASSERT_TRUE(read10) << read10.error().text();
  EXPECT_EQ(read10->references, std::vector<std::string>{"<r@x>"});
}

TEST(CommandsJson, RefusedArguments) {
  struct Case {
    std::string got;
    const char* error;
  };
  // For arrays that are too short, the reported length is the position, counted from 0, of the
  // first missing element that has no default, not the number of elements given. ["a",[]] has two
  // elements, but cc and bcc at 2 and 3 may be absent, so the error says 4, for subject. With
  // seven elements, attachments at 7 is filled in and in_reply_to at 8 is the one missed, hence 8.
  const Case cases[] = {
      // Arguments of a parsed object carry no position.
      {failure_text(send_request_from_json(R"({"account_id":"a","to":[],"subject":"s","body_text":"b","cc":null})")),
       "invalid type: null, expected a sequence"},
      {failure_text(send_request_from_json(R"({"account_id":"a","to":[],"Subject":"s","body_text":"b"})")),
       "missing field `subject`"},
      {failure_text(send_request_from_json(R"({"account_id":5})")), "invalid type: integer `5`, expected a string"},
      {failure_text(send_request_from_json(R"({"to":5,"subject":"s","body_text":6,"account_id":"a"})")),
       "invalid type: integer `6`, expected a string"},
      {failure_text(send_request_from_json(R"({"account_id":"a","to":[{"name":"N"}],"subject":"s","body_text":"b"})")),
       "missing field `email`"},
      {failure_text(send_request_from_json(
           R"({"account_id":"a","to":[],"subject":"s","body_text":"b","attachments":[{"id":"1","message_id":"m",)"
           R"("filename":"f","content_type":"c","size_bytes":12.5}]})")),
       "invalid type: floating point `12.5`, expected u64"},
      {failure_text(send_request_from_json(
           R"({"account_id":"a","to":[],"subject":"s","body_text":"b","attachments":[{"id":"1","message_id":"m",)"
           R"("filename":"f","content_type":"c","size_bytes":-1}]})")),
       "invalid value: integer `-1`, expected u64"},
      {failure_text(send_request_from_json(
           R"({"account_id":"a","to":[],"subject":"s","body_text":"b","attachments":[["1","m","f","c",1,null]]})")),
       "invalid length 6, expected struct Attachment with 7 elements"},
      {failure_text(send_request_from_json(R"({"account_id":"a","to":[[null,"x",1]],"subject":"s","body_text":"b"})")),
       "invalid length 3, expected fewer elements in array"},
      {failure_text(send_request_from_json(R"({"account_id":"a","to":["x"],"subject":"s","body_text":"b"})")),
       "invalid type: string \"x\", expected struct Recipient"},
      {failure_text(send_request_from_json(R"(["a",[],[],[],"s","t",null,[]])")),
       "invalid length 8, expected struct SendRequest with 10 elements"},
      {failure_text(send_request_from_json(R"(["a",[]])")), "invalid length 4, expected struct SendRequest with 10 elements"},
      {failure_text(send_request_from_json(R"(["a",[],[],[],"s","t",null])")),
       "invalid length 8, expected struct SendRequest with 10 elements"},
      {failure_text(send_request_from_json(R"([])")), "invalid length 0, expected struct SendRequest with 10 elements"},
      {failure_text(send_request_from_json(R"(["a",[],[],[],"s","t",null,[],null,[],1])")),
       "invalid length 11, expected fewer elements in array"},
      {failure_text(send_request_from_json(R"("send")")), "invalid type: string \"send\", expected struct SendRequest"},
      {failure_text(message_action_from_json(R"(["archive",true,null])")),
       "invalid length 3, expected struct MessageAction with 6 elements"},
      {failure_text(message_action_from_json(R"({"target_folder_id":"f","messages":[{"message_id_header":"<a@b>"}]})")),
       "missing field `id`"},
      {failure_text(message_action_from_json(R"({"messages":"m1"})")),
       "invalid type: string \"m1\", expected a sequence"},
      {failure_text(message_action_from_json(R"({"is_read":"yes"})")), "invalid type: string \"yes\", expected a boolean"},
      {failure_text(message_action_from_json("null")), "invalid type: null, expected struct MessageAction"},
      {failure_text(imap_input_from_json(R"(["n","e","u","p","h",993,"s",465,null])")),
       "invalid length 9, expected fewer elements in array"},
      {failure_text(imap_input_from_json(R"(["n","e","u","p","h",993,"s"])")),
       "invalid length 7, expected struct ImapInput with 8 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
}

TEST(CommandsJson, MessageAction) {
  // Each member of an action is optional in object form, so an empty object reads as a default
  // action.
  EXPECT_EQ(message_action_from_json("{}").value(), MessageAction{});
  EXPECT_EQ(message_action_from_json(R"({"action":"archive","is_read":true,"is_flagged":null,"target_folder_id":"f","x":1})")
                .value(),
            (MessageAction{"archive", true, std::nullopt, "f"}));
  // Four elements are enough: from_folder_id and messages may be left off the end of the array.
  // Three are not, as the table of refused arguments shows.
  EXPECT_EQ(message_action_from_json(R"([null,false,true,null])").value(),
            (MessageAction{std::nullopt, false, true, std::nullopt}));
  // The messages an Undo puts back, and the folder they are in now.
  MessageAction undo{std::nullopt, std::nullopt, std::nullopt, "inbox", "archive",
                     std::vector<MessageRef>{{"m1", "<a@b>"}, {"m2", std::nullopt}}};
  // Object and array form must give the same action. The second reference has no header id, left
  // out in one form and written as null in the other.
  EXPECT_EQ(message_action_from_json(
                R"({"target_folder_id":"inbox","from_folder_id":"archive","messages":[{"id":"m1","message_id_header":"<a@b>"},{"id":"m2"}]})")
                .value(),
            undo);
  EXPECT_EQ(message_action_from_json(R"([null,null,null,"inbox","archive",[["m1","<a@b>"],["m2",null]]])").value(), undo);
  // The copies a move named go to the page only when there are some, and come back with its Undo.
  const MessageRef named{"m1", "<a@b>", MovedCopies{7, {301, 4294967295}}};
  for (const MessageRef& ref : {named, MessageRef{"m2", std::nullopt}}) {
    // A new writer for each reference keeps the text to that one record, so the search for
    // "copies" cannot match something written in an earlier round.
    JsonWriter w;
    json_write(w, ref);
    const std::string text = w.take();
    EXPECT_EQ(text.find("copies") != std::string::npos, ref.copies.has_value()) << text;
    // The written text is placed inside a message action because that is the way a reference comes
    // back from the page.
    EXPECT_EQ(message_action_from_json(R"({"messages":[)" + text + "]}").value().messages,
              std::vector<MessageRef>{ref});
  }
  EXPECT_FALSE(message_action_from_json(R"({"messages":[{"id":"m1","copies":{"uid_validity":7,"uids":[4294967296]}}]})"));
  // An empty list and null stay different: the first gives a list with nothing in it, the second
  // no list at all.
  EXPECT_EQ(message_action_from_json(R"({"messages":[]})").value().messages, std::vector<MessageRef>{});
  EXPECT_EQ(message_action_from_json(R"({"messages":null})").value().messages, std::nullopt);
}

// The account form carries a password: its failures describe what they found by kind only.
TEST(CommandsJson, ImapInputPorts) {
  // The head ends with a comma and has no closing brace; each case supplies the ports and the
  // brace.
  const std::string head = R"({"name":"n","email":"e","username":"u","password":"p","imap_host":"h","smtp_host":"s",)";
  struct Case {
    std::string members;
    const char* error;
  };
  // Both ends of the u16 range, 0 and 65535, are accepted. A port that is null is a type error,
  // while one left out is a missing field, so the two must not be treated alike.
  const Case cases[] = {
      {R"("imap_port":993,"smtp_port":465})", ""},
      {R"("imap_port":0,"smtp_port":65535})", ""},
      {R"("imap_port":70000,"smtp_port":465})", "invalid value: integer, expected u16"},
      {R"("imap_port":-1,"smtp_port":465})", "invalid value: integer, expected u16"},
      {R"("imap_port":993.0,"smtp_port":465})", "invalid type: floating point, expected u16"},
      {R"("imap_port":"993","smtp_port":465})", "invalid type: string, expected u16"},
      {R"("imap_port":993})", "missing field `smtp_port`"},
      {R"("imap_port":993,"smtp_port":null})", "invalid type: null, expected u16"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text(imap_input_from_json(head + c.members)), c.error) << c.members;

  EXPECT_EQ(imap_input_from_json(head + R"("imap_port":993,"smtp_port":587})").value(),
            (ImapInput{"n", "e", "u", "p", "h", 993, "s", 587}));
  // In array form the order is fixed, with each port directly after its host, whereas the object
  // above names both hosts before either port.
  EXPECT_EQ(imap_input_from_json(R"(["n","e","u","p","h",993,"s",465])").value(),
            (ImapInput{"n", "e", "u", "p", "h", 993, "s", 465}));
}

}  // namespace
}  // namespace tidewell
