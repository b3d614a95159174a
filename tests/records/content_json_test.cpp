/*
 * Pins down the JSON form of mail content: messages, folders, threads, recipients, headers and
 * security results. Golden strings fix what is written; tables of texts fix what is read,
 * including the error and its column. Unlike the command readers, these work directly on the text,
 * so they report positions and refuse a repeated known member. The last tests join the two sides,
 * checking that reading into a used target matches a fresh read and that written records read back
 * equal, even with awkward characters.
 */
#include <gtest/gtest.h>

#include "records/json.h"
#include "records/json_test_support.h"

namespace tidewell {
namespace {

using testing::failure_text;

Timestamp at(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::uint32_t ns) {
  return timestamp_from_civil({y, mo, d, h, mi, s, ns});
}

// Fills most fields and leaves in_reply_to, body_html, cc and bcc untouched so that the golden
// text shows how absent values and empty lists are written. The two attachments differ in having a
// content id and data.
Message full_message() {
  Message m;
  m.id = "m1";
  m.thread_id = "t1";
  m.account_id = "a1";
  m.folder_id = "f1";
  m.message_id_header = "<x@y>";
  m.references = {"<r1@y>"};
  m.from = {"Ann", "ann@x.org"};
  m.to = {{std::nullopt, "bob@x.org"}};
  m.subject = "Hi \"there\"";
  m.snippet = "s";
  m.body_text = "line1\nline2";
  m.received_at = at(2024, 3, 5, 7, 8, 9, 250'000'000);
  m.is_read = true;
  m.has_attachments = true;
  m.security_status = {AuthResult::Pass, AuthResult::Fail, AuthResult::None, TlsVersion::Tls12};
  m.attachments = {
      {"att1", "m1", "a.txt", "text/plain", 5, std::nullopt, std::nullopt},
      {"att2", "m1", "b.bin", "application/octet-stream", 3, "<c1>", "YWJj"},
  };
  m.headers = {{"Subject", "Hi"}};
  return m;
}

TEST(ContentJson, MessageGolden) {
  // An absent content_id is written as null, but an absent data_base64 is left out altogether, as
  // the first attachment shows. The reader of this text must not rely on that member being there.
  EXPECT_EQ(message_to_json(full_message()),
            R"json({"id":"m1","thread_id":"t1","account_id":"a1","folder_id":"f1",)json"
            R"json("message_id_header":"<x@y>","in_reply_to":null,"references":["<r1@y>"],)json"
            R"json("from":{"name":"Ann","email":"ann@x.org"},"to":[{"name":null,"email":"bob@x.org"}],)json"
            R"json("cc":[],"bcc":[],"subject":"Hi \"there\"","snippet":"s","body_text":"line1\nline2",)json"
            R"json("body_html":null,"received_at":"2024-03-05T07:08:09.250Z","is_read":true,)json"
            R"json("is_flagged":false,"is_draft":false,"has_attachments":true,)json"
            R"json("security_status":{"spf":"pass","dkim":"fail","dmarc":"none","encryption":"tls12"},)json"
            R"json("attachments":[{"id":"att1","message_id":"m1","filename":"a.txt","content_type":"text/plain",)json"
            R"json("size_bytes":5,"content_id":null},{"id":"att2","message_id":"m1","filename":"b.bin",)json"
            R"json("content_type":"application/octet-stream","size_bytes":3,"content_id":"<c1>",)json"
            R"json("data_base64":"YWJj"}],"headers":[{"key":"Subject","value":"Hi"}]})json");
}

TEST(ContentJson, FolderThreadAndListGolden) {
  // The unread count is the largest 32-bit unsigned value; a writer that went through a signed int
  // would print -1.
  const Folder folder{"f1", "a1", "Junk", FolderType::Spam, 10, 4294967295u, std::nullopt};
  const char* folder_json =
      R"({"id":"f1","account_id":"a1","name":"Junk","folder_type":"spam","total_count":10,)"
      R"("unread_count":4294967295,"sync_cursor":null})";
  EXPECT_EQ(folder_to_json(folder), folder_json);
  EXPECT_EQ(write_folders_json({folder, folder}), std::string("[") + folder_json + "," + folder_json + "]");
  EXPECT_EQ(write_folders_json({}), "[]");
  EXPECT_EQ(write_threads_json({}), "[]");

  // 1'500'000 nanoseconds are 1.5 milliseconds, written as .001500: six digits, since three would
  // lose the half and nine are not needed.
  ThreadSummary thread{"t1", "a1", "f1", "S", "snip", at(2024, 3, 5, 7, 8, 9, 1'500'000), 2, 1, false, true,
                       {{"Ann", "ann@x.org"}, {std::nullopt, "bob@x.org"}}, {std::nullopt, "bob@x.org"}};
  const std::string thread_json =
      R"({"id":"t1","account_id":"a1","folder_id":"f1","subject":"S","snippet":"snip",)"
      R"("last_message_at":"2024-03-05T07:08:09.001500Z","message_count":2,"unread_count":1,)"
      R"("has_attachments":false,"is_flagged":true,"participants":[{"name":"Ann","email":"ann@x.org"},)"
      R"({"name":null,"email":"bob@x.org"}],"latest_from":{"name":null,"email":"bob@x.org"}})";
  EXPECT_EQ(thread_summary_to_json(thread), thread_json);
  EXPECT_EQ(write_threads_json({thread}), "[" + thread_json + "]");
  // The expected text is built from the thread and message writers, so the detail must embed their
  // output unchanged, without spaces or renamed members.
  EXPECT_EQ(thread_detail_to_json({thread, {full_message()}}),
            R"({"thread":)" + thread_json + R"(,"messages":[)" + message_to_json(full_message()) + "]}");
  // A thread without messages still gets a messages member, as an empty list.
  EXPECT_EQ(thread_detail_to_json({thread, {}}), R"({"thread":)" + thread_json + R"(,"messages":[]})");
}

TEST(ContentJson, RecipientReading) {
  struct Case {
    std::string text;
    Recipient value;    // when error is ""
    const char* error;
  };
  // Columns count characters from 1 up to where the reader stopped. In {"email":"a","email":"b"}
  // the second key ends at column 20, so the repeat is refused before its value is read. A name
  // given first as null also counts as seen. In array form both elements are required, even a null
  // name, though the object form may leave the name out.
  const Case cases[] = {
      {R"({"name":"Ann","email":"a@x"})", {"Ann", "a@x"}, ""},
      {R"( {"email":"a@x","name":"Ann"} )" "\n", {"Ann", "a@x"}, ""},
      {R"({"email":"a@x"})", {std::nullopt, "a@x"}, ""},
      {R"({"name":null,"email":"a@x","x":[{"deep":[1,{"y":null}]}],"Name":"B"})", {std::nullopt, "a@x"}, ""},
      {R"([null,"a@x"])", {std::nullopt, "a@x"}, ""},
      {R"(["Ann","a@x"])", {"Ann", "a@x"}, ""},
      {"{}", {}, "missing field `email` at line 1 column 2"},
      {R"({"Email":"a@x"})", {}, "missing field `email` at line 1 column 15"},
      {R"({"email":"a","email":"b"})", {}, "duplicate field `email` at line 1 column 20"},
      {R"({"name":null,"name":"A","email":"a"})", {}, "duplicate field `name` at line 1 column 19"},
      {R"({"email":null})", {}, "invalid type: null, expected a string at line 1 column 13"},
      {R"({"email":5})", {}, "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"name":["A"],"email":"a"})", {}, "invalid type: sequence, expected a string at line 1 column 8"},
      {R"(["Ann"])", {}, "invalid length 1, expected struct Recipient with 2 elements at line 1 column 7"},
      {R"([])", {}, "invalid length 0, expected struct Recipient with 2 elements at line 1 column 2"},
      {R"(["A","a",3])", {}, "trailing characters at line 1 column 10"},
      {R"("a@x")", {}, "invalid type: string \"a@x\", expected struct Recipient at line 1 column 5"},
      {"null", {}, "invalid type: null, expected struct Recipient at line 1 column 4"},
      {R"({"email":"a"}x)", {}, "trailing characters at line 1 column 14"},
      {R"({"email":"a",})", {}, "trailing comma at line 1 column 14"},
  };
  for (const auto& c : cases) {
    const auto got = recipient_from_json(c.text);
    EXPECT_EQ(failure_text(got), c.error) << c.text;
    // The value is looked at only after a successful read; for the refused texts the value in the
    // table is just a placeholder.
    if (got) {
      EXPECT_EQ(*got, c.value) << c.text;
    }
  }
}

TEST(ContentJson, SecurityStatusReading) {
  // All the accepted texts below describe this one status, in different member orders and forms,
  // so a single expected value serves them all.
  const SecurityStatus expected{AuthResult::Pass, AuthResult::Neutral, AuthResult::None, TlsVersion::Tls12};
  struct Case {
    std::string text;
    const char* error;
  };
  // A result may be given as a plain string or as an object with that name as its single key and
  // null as its value. A second key, a value other than null or a key that is not a string is
  // refused. Names must match exactly: Pass, TLS12 and tls1.3 are unknown, and so is an empty
  // string.
  const Case cases[] = {
      {R"({"spf":"pass","dkim":"neutral","dmarc":"none","encryption":"tls12"})", ""},
      {R"({"encryption":"tls12","dmarc":"none","spf":"pass","dkim":"neutral"})", ""},
      {R"({"spf":{"pass":null},"dkim":"neutral","dmarc":{"none":null},"encryption":{"tls12":null}})", ""},
      {R"(["pass","neutral","none","tls12"])", ""},
      {R"({"spf":"pass","dkim":"neutral","dmarc":"none"})", "missing field `encryption` at line 1 column 46"},
      {R"({"spf":"Pass","dkim":"neutral","dmarc":"none","encryption":"tls12"})",
       "unknown variant `Pass`, expected one of `pass`, `fail`, `neutral`, `none` at line 1 column 13"},
      {R"({"spf":"pass","dkim":"Neutral","dmarc":"none","encryption":"tls12"})",
       "unknown variant `Neutral`, expected one of `pass`, `fail`, `neutral`, `none` at line 1 column 30"},
      {R"({"spf":"pass","dkim":"neutral","dmarc":"none","encryption":"tls1.3"})",
       "unknown variant `tls1.3`, expected one of `tls13`, `tls12`, `none` at line 1 column 67"},
      {R"({"spf":"pass","dkim":"neutral","dmarc":"none","encryption":""})",
       "unknown variant ``, expected one of `tls13`, `tls12`, `none` at line 1 column 61"},
      {R"({"spf":"pass","dkim":"neutral","dmarc":"none","encryption":{"tls12":null,"x":null}})",
       "expected value at line 1 column 76"},
      {R"({"spf":"pass","dkim":"neutral","dmarc":"none","encryption":{"tls12":true}})",
       "invalid type: boolean `true`, expected unit at line 1 column 72"},
      {R"({"spf":"pass","dkim":"neutral","dmarc":"none","encryption":{"TLS12":null}})",
       "unknown variant `TLS12`, expected one of `tls13`, `tls12`, `none` at line 1 column 67"},
      {R"({"spf":{1:null},"dkim":"neutral","dmarc":"none","encryption":"tls12"})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"spf":1,"dkim":"neutral","dmarc":"none","encryption":"tls12"})",
       "invalid type: integer `1`, expected enum AuthResult at line 1 column 8"},
      {R"(["pass","neutral","none"])",
       "invalid length 3, expected struct SecurityStatus with 4 elements at line 1 column 25"},
  };
  for (const auto& c : cases) {
    const auto got = security_status_from_json(c.text);
    EXPECT_EQ(failure_text(got), c.error) << c.text;
    if (got) {
      EXPECT_EQ(*got, expected) << c.text;
    }
  }
}

TEST(ContentJson, ListReading) {
  // Objects and arrays may alternate within one list, since each element is read on its own.
  const auto headers = header_pairs_from_json(R"([{"key":"A","value":"1"},["B","2"]])");
  ASSERT_TRUE(headers) << headers.error().text();
  EXPECT_EQ(*headers, (std::vector<HeaderPair>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(header_pairs_from_json(" [] ").value(), std::vector<HeaderPair>{});
  EXPECT_EQ(recipients_from_json("[]").value(), std::vector<Recipient>{});
  EXPECT_EQ(string_list_from_json(R"(["<a@b>","c"])").value(), (std::vector<std::string>{"<a@b>", "c"}));

  // The error stands first here and the result second, the other way round from the tables of
  // command tests.
  struct Case {
    std::string error;
    std::string got;
  };
  // The columns depend on what was consumed. The null is read before it is judged, so its error is
  // at column 4, its last letter; an object in place of a list is refused on sight, at column 0. A
  // missing field is reported at the closing brace of the element that lacks it, such as column 22
  // for the second recipient.
  const Case cases[] = {
      {"missing field `value` at line 1 column 12", failure_text(header_pairs_from_json(R"([{"key":"A"}])"))},
      {"trailing comma at line 1 column 26",
       failure_text(header_pairs_from_json(R"([{"key":"A","value":"1"},])"))},
      {"invalid type: map, expected a sequence at line 1 column 0", failure_text(recipients_from_json("{}"))},
      {"invalid type: null, expected a sequence at line 1 column 4", failure_text(string_list_from_json("null"))},
      {"invalid type: integer `1`, expected a string at line 1 column 6",
       failure_text(string_list_from_json(R"(["a",1])"))},
      {"missing field `email` at line 1 column 22",
       failure_text(recipients_from_json(R"([{"email":"a"},{"x":1}])"))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
}

TEST(ContentJson, ReadingIntoAnEarlierValueGivesWhatAFreshReadGives) {
  // One target read over and over, as a scan does row after row: each read must come out as a
  // fresh read of the same text, whatever the earlier ones left (longer lists, names that the
  // next text leaves out, the array form's trailing fields).
  const std::string long_name(40, 'n');
  // The list sizes run 3, 1, 0, 2, 4, so the target has to shrink, become empty and grow again.
  // The second text leaves out the name where the first had a long one, which would remain if the
  // reader did not reset it.
  const std::string texts[] = {
      R"([{"name":")" + long_name + R"(","email":"a-long-address-beyond-short@example.org"},{"email":"b@x"},{"name":"C","email":"c@x"}])",
      R"([{"email":"d@x"}])",
      R"([])",
      R"([["Eve","e@x"],{"email":"f@x","name":null}])",
      R"([{"email":"g@x"},{"email":"h@x"},{"email":"i@x"},{"email":"j@x"}])",
  };
  std::vector<Recipient> list;
  Recipient one{long_name, "kept@example.org"};
  for (const std::string& text : texts) {
    ASSERT_TRUE(recipients_from_json_into(text, list)) << text;
    EXPECT_EQ(list, recipients_from_json(text).value()) << text;
    // front() must not be called on an empty list, so the text [] gets a fixed record instead. The
    // others take the first recipient just read, written out again as text for the single-record
    // reader.
    const std::string first = text == "[]" ? R"({"email":"z@x"})" : recipient_to_json(list.front());
    ASSERT_TRUE(recipient_from_json_into(first, one)) << first;
    EXPECT_EQ(one, recipient_from_json(first).value()) << first;
  }
  // A failed read says why, as the fresh read does.
  const std::string bad = R"([{"email":"a"},{"x":1}])";
  const auto failed = recipients_from_json_into(bad, list);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), recipients_from_json(bad).error().text());
  EXPECT_FALSE(recipient_from_json_into(R"({"name":"N"})", one));
}

TEST(ContentJson, WrittenRecordsReadBackEqual) {
  // Covers what an encoder may trip over: a quote, a backslash, a slash, control characters, DEL,
  // and UTF-8 sequences of two and four bytes. The NUL is appended separately because a string
  // made from a literal would end at one inside it.
  const std::string tricky = std::string("q\"b\\s/\x01\x1f\n\t\r\b\f\x7f caf\xc3\xa9 \xf0\x9f\x98\x80") + '\0';
  // The first recipient has no name and the second an empty one; both have to come back as they
  // were, not merged into one case.
  const std::vector<Recipient> recipients = {{std::nullopt, "a@x"}, {"", ""}, {tricky, tricky}};
  EXPECT_EQ(recipients_from_json(recipients_to_json(recipients)).value(), recipients);
  for (const auto& r : recipients) EXPECT_EQ(recipient_from_json(recipient_to_json(r)).value(), r);

  const std::vector<HeaderPair> headers = {{"Subject", tricky}, {"", ""}};
  EXPECT_EQ(header_pairs_from_json(header_pairs_to_json(headers)).value(), headers);
  // Writing a one-element list gives the same text as writing the element and adding brackets, so
  // both writers must change together.
  EXPECT_EQ(header_pairs_to_json({{"K", "V"}}), "[" + header_pair_to_json({"K", "V"}) + "]");

  const std::vector<std::string> list = {"", tricky, "<id@host>"};
  EXPECT_EQ(string_list_from_json(string_list_to_json(list)).value(), list);
  EXPECT_EQ(string_list_to_json({}), "[]");

  // The two loops give 12 combinations. With spf running from 0 to 3, dkim runs from 3 down to 0,
  // so both fields take all four results without a further loop. The bounds match the four result
  // names and three encryption names listed in the errors above; an added enumerator needs a
  // higher bound to be covered.
  for (int spf = 0; spf < 4; ++spf)
    for (int tls = 0; tls < 3; ++tls) {
      const SecurityStatus s{static_cast<AuthResult>(spf), static_cast<AuthResult>(3 - spf), AuthResult::Fail,
                             static_cast<TlsVersion>(tls)};
      EXPECT_EQ(security_status_from_json(security_status_to_json(s)).value(), s);
    }
}

}  // namespace
}  // namespace tidewell
