// Reading stored messages and attachments: round trip, fallbacks for damaged JSON, strictness.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace tidewell::testing {
namespace {

// Stores messages through the store, reads them back by id, by conversation, by attachment and
// through the index scan, and compares the results with what was given. Damage is written straight
// into the rows with raw(), and the outcome depends on its kind: text that does not parse falls
// back to a default, while a value of the wrong column type fails the call. Tests that loop over
// cases delete the message or store it anew between rounds, so one case does not leak into the
// next. Two accounts with their folders are set up before each test.
class Messages : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_two_accounts();
  }
  // Sets the optional fields that a plain message may leave out, so a round trip notices a dropped
  // one. The thread id is left for the test to choose. One attachment has a content id and data,
  // the other has neither, and one recipient has no name.
  Message full_message() {
    Message m = message("m1", "a", "a-inbox", 1);
    m.in_reply_to = "<parent@example.org>";
    m.references = {"<root@example.org>", "<parent@example.org>"};
    m.cc = {Recipient{"Cc Person", "cc@example.org"}};
    m.bcc = {Recipient{std::nullopt, "bcc@example.org"}};
    m.body_html = "<p>body</p>";
    m.received_at = at(kBase + 60, 123'456'700);
    m.is_read = true;
    m.is_draft = true;
    m.has_attachments = true;
    m.attachments = {Attachment{"att1", "m1", "a.txt", "text/plain", 3, "<cid1>", "YWJj"},
                     Attachment{"att2", "m1", "b.bin", "application/octet-stream", 1'000'000, std::nullopt, std::nullopt}};
    m.headers = {HeaderPair{"From", "x"}, HeaderPair{"X-Empty", ""}};
    return m;
  }
  // For tests that need the message to exist. A failed or empty lookup is recorded and a blank
  // Message returned, so the comparisons after it still run; ASSERT macros cannot be used here
  // because they return from the function without a value.
  Message read(const std::string& id) {
    auto got = store().get_message(id);
    EXPECT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got && *got);
    return got && *got ? **got : Message{};
  }
};

TEST_F(Messages, AStoredMessageReadsBackAsItWasGiven) {
  Message m = full_message();
  m.thread_id = "t1";
  ASSERT_EQ(store_ok(m), "t1");
  EXPECT_EQ(read("m1"), m);
  auto listed = store().thread_messages("t1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<Message>{m});
  EXPECT_EQ(store().get_attachment("att1"), Result<std::optional<Attachment>>(m.attachments[0]));
}

// The UIDVALIDITY an IMAP message was fetched under lives in a table of its own beside the row:
// it reads back with the message, a message stored without one forgets it, and it goes with the
// message.
TEST_F(Messages, AUidValidityReadsBackWithItsMessageAndGoesWithIt) {
  Message m = message("m1", "a", "a-inbox", 1);
  m.uid_validity = 7;
  store_ok(m);
  EXPECT_EQ(read("m1").uid_validity, 7u);
  // Storing the same id again without a value must remove the one kept earlier, not leave the 7 in
  // place.
  m.uid_validity = std::nullopt;
  store_ok(m);
  EXPECT_EQ(read("m1").uid_validity, std::nullopt);
  // The largest unsigned 32-bit value, which would come back wrong if it passed through a signed
  // 32-bit integer.
  m.uid_validity = 4294967295u;
  store_ok(m);
  EXPECT_EQ(read("m1").uid_validity, 4294967295u);
  ASSERT_TRUE(store().delete_message_row("m1"));
  // The message can no longer be read, so the table is counted directly to show that no row was
  // left behind.
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM message_uid_validity"), 0);
}

// Without a Message-ID on either side, a stored message fetched under another UIDVALIDITY (or
// under none known) is another message than the page's of the same id, unless their content
// identities agree, or, with none kept for the stored one (a store of an earlier version), their
// subject and date; with a Message-ID, the Message-ID alone decides. Another message is set aside
// under an id of its own, whole: the server may still hold it under another number.
TEST_F(Messages, AnIdFetchedUnderAnotherUidValidityIsSetAside) {
  // One stored message and one page message with the same id. The new id is the old one, "~" and
  // the stored UIDVALIDITY: "reused" fetched under 7 becomes "reused~7", and with none stored it
  // becomes "reused~".
  struct Case {
    const char* name;
    std::optional<std::string> message_id, page_message_id;
    std::optional<std::uint32_t> stored, page;
    std::string set_aside_as;  // empty: not set aside
    bool same_text = false;    // the page's message has the stored one's subject and date
    std::optional<std::string> stored_identity = std::nullopt, page_identity = std::nullopt;
  } cases[] = {
      {"same value", std::nullopt, std::nullopt, 7, 7, ""},
      {"another value", std::nullopt, std::nullopt, 7, 8, "reused~7"},
      {"none stored", std::nullopt, std::nullopt, std::nullopt, 7, "reused~"},
      {"none on the page", std::nullopt, std::nullopt, 7, std::nullopt, ""},
      {"another value, same text, no identity kept", std::nullopt, std::nullopt, 7, 8, "", true},
      {"none stored, same text, no identity kept", std::nullopt, std::nullopt, std::nullopt, 7, "", true},
      {"another value, same identity", std::nullopt, std::nullopt, 7, 8, "", false, "content:a", "content:a"},
      {"another value, another identity, same text", std::nullopt, std::nullopt, 7, 8, "reused~7", true,
       "content:a", "content:b"},
      {"same Message-ID, another value", "<same@x>", "<same@x>", 7, 8, ""},
      {"another Message-ID, same value", "<old@x>", "<new@x>", 7, 7, "reused~7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message stored = message("reused", "a", "a-inbox", 1);
    stored.message_id_header = c.message_id;
    stored.uid_validity = c.stored;
    stored.content_identity = c.stored_identity;
    stored.is_flagged = true;
    stored.has_attachments = true;
    stored.attachments = {Attachment{"att_reused_0", "reused", "a.txt", "text/plain", 3, std::nullopt, "YWJj"}};
    const std::string thread = store_ok(stored);
    Message page = stored;
    page.message_id_header = c.page_message_id;
    page.uid_validity = c.page;
    page.content_identity = c.page_identity;
    // Only the subject is changed; the date stays the same, so a differing subject alone must be
    // enough to tell the two apart.
    if (!c.same_text) page.subject += " (another)";
    auto moved = store().set_aside_reused_ids(std::span<const Message>(&page, 1));
    ASSERT_TRUE(moved) << moved.error().message;
    if (c.set_aside_as.empty()) {
      EXPECT_EQ(*moved, std::vector<SetAsideMessage>{});
      // Nothing was moved, so the row is still under its first id; it is deleted before the next
      // case stores that id again.
      ASSERT_TRUE(store().delete_message_row("reused"));
      continue;
    }
    EXPECT_EQ(*moved, (std::vector<SetAsideMessage>{{"reused", c.set_aside_as}}));
    // The old id must be free before the page's message is stored, or that store would overwrite
    // the earlier message.
    EXPECT_FALSE(*store().get_message("reused"));
    // Whole under its new id: text, marks, conversation, attachment and UIDVALIDITY; the
    // attachment's id no longer meets the one the page's message may bring.
    Message kept = read(c.set_aside_as);
    EXPECT_EQ(kept.thread_id, thread);
    EXPECT_EQ(kept.message_id_header, c.message_id);
    EXPECT_TRUE(kept.is_flagged);
    EXPECT_EQ(kept.uid_validity, c.stored);
    EXPECT_EQ(kept.content_identity, c.stored_identity);
    ASSERT_EQ(kept.attachments.size(), 1u);
    // The attachment takes the same ending as its message: with "reused~7" the suffix is "~7" and
    // the attachment becomes "att_reused_0~7".
    const std::string suffix = c.set_aside_as.substr(std::string("reused").size());
    EXPECT_EQ(kept.attachments[0].id, "att_reused_0" + suffix);
    EXPECT_EQ(kept.attachments[0].data_base64, "YWJj");
    // Setting a message aside renames it within its folder, so the count stays at 1 until the
    // page's message arrives as a second one.
    EXPECT_EQ(raw().number("SELECT total_count FROM folders WHERE id = 'a-inbox'"), 1);
    // The page's message takes the id beside it.
    store_ok(page);
    EXPECT_EQ(raw().number("SELECT total_count FROM folders WHERE id = 'a-inbox'"), 2);
    // The page's own message, given again, is no other message.
    auto again = store().set_aside_reused_ids(std::span<const Message>(&page, 1));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::vector<SetAsideMessage>{});
    ASSERT_TRUE(store().delete_message_row("reused"));
    ASSERT_TRUE(store().delete_message_row(c.set_aside_as));
  }
}

TEST_F(Messages, UnknownIdsReadAsNothingNotAsFailures) {
  EXPECT_EQ(store().get_message("nope"), Result<std::optional<Message>>(std::nullopt));
  EXPECT_EQ(store().get_attachment("nope"), Result<std::optional<Attachment>>(std::nullopt));
  EXPECT_EQ(store().thread_messages("nope"), Result<std::vector<Message>>(std::vector<Message>{}));
  store_ok(message("bare", "a", "a-inbox", 1));
  EXPECT_TRUE(read("bare").attachments.empty());
}

TEST_F(Messages, HasMessagesAnswersEachIdInOrderFromTheKeyAlone) {
  store_ok(full_message());
  store_ok(message("m2", "b", "b-inbox", 2));
  // "m2" appears twice, "M1" differs from a stored id only in case, and one id is empty. The
  // answers go by position, so a repeated id is answered each time.
  const std::vector<std::string_view> ids{"m2", "nope", "m1", "", "m2", "M1"};
  EXPECT_EQ(store().has_messages(ids), Result<std::vector<bool>>(std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_EQ(store().has_messages({}), Result<std::vector<bool>>(std::vector<bool>{}));
  EXPECT_EQ(store().has_message("m1"), Result<bool>(true));

  // A row whose columns no longer read is still a stored message.
  raw().exec("UPDATE messages SET from_json = x'00', subject = 1.5 WHERE id = 'm1'");
  ASSERT_FALSE(store().get_message("m1"));
  EXPECT_EQ(store().has_message("m1"), Result<bool>(true));

  ASSERT_TRUE(store().delete_message_row("m2"));
  // Both places of "m2" turn false, while the damaged "m1" still counts as stored.
  EXPECT_EQ(store().has_messages(ids), Result<std::vector<bool>>(std::vector<bool>{false, false, true, false, false, false}));
}

TEST_F(Messages, DamagedJsonAndTimesReadAsFallbacksAndTheRestStillReads) {
  struct Case {
    // The text after SET in an UPDATE, paired with a check of what the damaged column should read
    // as. The lambdas capture nothing, which is what lets them convert to a plain function
    // pointer.
    const char* assignment;
    void (*check)(const Message& got, const Message& stored);
  };
  const Case cases[] = {
      {"references_json = '[1]'", [](const Message& g, const Message&) { EXPECT_TRUE(g.references.empty()); }},
      {"from_json = '{}'", [](const Message& g, const Message&) { EXPECT_EQ(g.from, default_sender()); }},
      {"from_json = 'nonsense'", [](const Message& g, const Message&) { EXPECT_EQ(g.from, default_sender()); }},
      {"to_json = '[{}]'", [](const Message& g, const Message&) { EXPECT_TRUE(g.to.empty()); }},
      {"cc_json = ''", [](const Message& g, const Message&) { EXPECT_TRUE(g.cc.empty()); }},
      {"bcc_json = '[] []'", [](const Message& g, const Message&) { EXPECT_TRUE(g.bcc.empty()); }},
      {"headers_json = '{'", [](const Message& g, const Message&) { EXPECT_TRUE(g.headers.empty()); }},
      // A damaged verdict must never show the message as verified.
      {"security_json = '{\"spf\":\"pass\"}'", [](const Message& g, const Message&) {
         // The JSON holds a single verdict, a pass, and lacks the rest. The whole status falls
         // back to None; keeping the one readable field would show a pass from a damaged record.
         EXPECT_EQ(g.security_status,
                   (SecurityStatus{AuthResult::None, AuthResult::None, AuthResult::None, TlsVersion::None}));
       }},
      {"is_read = 2", [](const Message& g, const Message&) { EXPECT_FALSE(g.is_read); }},
      {"is_read = -1", [](const Message& g, const Message&) { EXPECT_FALSE(g.is_read); }},
      {"body_html = ''", [](const Message& g, const Message&) { EXPECT_EQ(g.body_html, std::optional<std::string>("")); }},
      {"message_id_header = NULL", [](const Message& g, const Message&) { EXPECT_EQ(g.message_id_header, std::nullopt); }},
  };
  const Message stored = full_message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    store_ok(stored);
    raw().exec(std::string("UPDATE messages SET ") + c.assignment);
    Message got = read("m1");
    c.check(got, stored);
    // The damage must stay within its own column: the subject and the attachments still read as
    // stored.
    EXPECT_EQ(got.subject, stored.subject);
    EXPECT_EQ(got.attachments, stored.attachments);
    ASSERT_TRUE(store().delete_message_row("m1"));
  }

  store_ok(stored);
  raw().exec("UPDATE messages SET received_at = 'last tuesday'");
  Timestamp before = now_utc();
  Message got = read("m1");
  // An unreadable time reads as the moment of reading, so the result must lie between a clock
  // value taken before the call and one taken after it.
  EXPECT_GE(got.received_at, before);
  EXPECT_LE(got.received_at, now_utc());
}

TEST_F(Messages, ColumnsOfTheWrongTypeFailTheWholeCall) {
  const Message stored = full_message();
  store_ok(stored);
  std::string thread = raw().text("SELECT thread_id FROM messages");
  // Each statement leaves a value of the wrong type or out of range: a blob where text belongs, a
  // fraction, a negative size, or 2147483648, which is 2^31 and one above the signed 32-bit
  // maximum. Compare is_read = 2 in the test above, which is merely read as false.
  for (const char* damage : {"UPDATE messages SET subject = x'00'", "UPDATE messages SET is_flagged = 1.5",
                             "UPDATE messages SET is_draft = 2147483648", "UPDATE messages SET from_json = x'00'",
                             "UPDATE messages SET in_reply_to = x'00'", "UPDATE attachments SET size_bytes = -1",
                             "UPDATE attachments SET content_id = x'00'"}) {
    SCOPED_TRACE(damage);
    raw().exec(damage);
    EXPECT_EQ(store().get_message("m1").error().kind, ErrorKind::Storage);
    EXPECT_EQ(store().thread_messages(thread).error().kind, ErrorKind::Storage);
    // Deleting has to work on a row that cannot be read. The conversation id was taken once before
    // the loop, so the message stored next must land under that same id for the following round.
    ASSERT_TRUE(store().delete_message_row("m1"));
    store_ok(stored);
  }
  raw().exec("UPDATE attachments SET size_bytes = -1 WHERE id = 'att1'");
  EXPECT_EQ(store().get_attachment("att1").error().kind, ErrorKind::Storage);
}

TEST_F(Messages, AbsentAndEmptyTextsStayDistinct) {
  Message m = full_message();
  // Attachment "n" has no content id and no data, "e" has both as empty strings. An attachment
  // whose data was never kept must not read like one that is empty.
  m.attachments = {Attachment{"n", "m1", "n", "t", 0, std::nullopt, std::nullopt},
                   Attachment{"e", "m1", "e", "t", 0, "", ""}};
  store_ok(m);
  auto n = store().get_attachment("n");
  auto e = store().get_attachment("e");
  ASSERT_TRUE(n && *n && e && *e);
  EXPECT_EQ((*n)->data_base64, std::nullopt);
  EXPECT_EQ((*n)->content_id, std::nullopt);
  EXPECT_EQ((*e)->data_base64, std::optional<std::string>(""));
  EXPECT_EQ((*e)->content_id, std::optional<std::string>(""));
}

TEST_F(Messages, AConversationReadsOldestFirstByTheStoredText) {
  Message newer = message("newer", "a", "a-inbox", 5);
  newer.thread_id = "t";
  Message older = message("older", "a", "a-archive", 1);
  older.thread_id = "t";
  // The newer message is stored first, so returning rows in the order they were inserted would
  // fail the test.
  store_ok(newer);
  store_ok(older);
  auto listed = store().thread_messages("t");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "older");
  EXPECT_EQ((*listed)[1].id, "newer");
  // An unreadable time reads as now, but the order still follows the stored text.
  raw().exec("UPDATE messages SET received_at = '0 unreadable' WHERE id = 'newer'");
  listed = store().thread_messages("t");
  ASSERT_TRUE(listed);
  // The damaged text sorts before the other message's stored time, so "newer" now comes first,
  // although its time reads as the present and is the later of the two.
  EXPECT_EQ((*listed)[0].id, "newer");
}

TEST_F(Messages, TheIndexScanHandsOverWholeConversationsAcrossPages) {
  // Three conversations, one of three messages, read in pages of two rows: each conversation
  // arrives once, whole, with what the index reads and nothing it does not.
  for (int i = 0; i < 3; ++i) {
    Message m = message("t1-" + std::to_string(i), "a", "a-inbox", i + 1);
    m.thread_id = "t1";
    store_ok(m);
  }
  Message attached = full_message();
  attached.thread_id = "t2";
  store_ok(attached);
  Message damaged = message("t3-0", "b", "b-inbox", 9);
  damaged.thread_id = "t3";
  store_ok(damaged);
  Message after = message("t3-1", "b", "b-inbox", 10);
  after.thread_id = "t3";
  store_ok(after);
  // Only the first message of t3 is damaged. The scan must report the conversation as failed as a
  // whole and not hand over t3-1 by itself.
  raw().exec("UPDATE messages SET is_flagged = 'x' WHERE id = 't3-0'");

  std::map<std::string, std::vector<std::string>> seen;
  std::vector<std::string> failed;
  ASSERT_TRUE(store().scan_messages_for_index(
      [&](std::string_view thread, Result<std::span<const Message>> messages) {
        if (!messages) {
          failed.emplace_back(thread);
          return;
        }
        auto& ids = seen[std::string(thread)];
        // A first visit finds the entry just created and empty; a conversation split at a page
        // boundary would come back and find ids already there.
        EXPECT_TRUE(ids.empty()) << "conversation " << thread << " handed over twice";
        for (const Message& m : *messages) {
          ids.push_back(m.id);
          EXPECT_EQ(m.thread_id, thread);
          if (m.id == "m1") {
            EXPECT_EQ(m.subject, attached.subject);
            EXPECT_EQ(m.body_text, attached.body_text);
            EXPECT_EQ(m.from, attached.from);
            EXPECT_EQ(m.to, attached.to);
            EXPECT_EQ(m.received_at, attached.received_at);
            EXPECT_TRUE(m.is_read);
            ASSERT_EQ(m.attachments.size(), 2u);
            EXPECT_EQ(m.attachments[0].filename, "a.txt");
            EXPECT_FALSE(m.attachments[0].data_base64.has_value());
            // The stored message has a cc recipient, headers and attachment data. That they arrive
            // empty shows that the scan leaves these columns out, so an index built from it cannot
            // rely on them.
            EXPECT_TRUE(m.cc.empty());
            EXPECT_TRUE(m.headers.empty());
          }
        }
      },
      2));
  // Three messages do not fit in a page of two rows, so t1 must be gathered from more than one
  // page before it is handed over.
  EXPECT_EQ(seen["t1"], (std::vector<std::string>{"t1-0", "t1-1", "t1-2"}));
  EXPECT_EQ(seen["t2"], (std::vector<std::string>{"m1"}));
  EXPECT_EQ(failed, (std::vector<std::string>{"t3"}));
  // count() is used because seen["t3"] would itself create the entry it looks for.
  EXPECT_EQ(seen.count("t3"), 0u);
}

TEST_F(Messages, TheIndexScanLeavesNothingOfOneMessageInTheNext) {
  // The scan reads every row into messages it keeps from earlier rows. Read one row at a time,
  // a plain message after one with recipients and attachments must come out as stored.
  Message attached = full_message();
  attached.thread_id = "t1";
  store_ok(attached);
  Message plain = message("p1", "b", "b-inbox", 2);
  plain.thread_id = "t2";
  plain.subject = "s";
  plain.body_text = "";
  // No recipients, no body text and no attachments: exactly the fields in which something left
  // from the message before would show, since setting them from this row adds nothing.
  plain.to.clear();
  store_ok(plain);
  Message second = message("p2", "b", "b-inbox", 3);
  second.thread_id = "t2";
  store_ok(second);

  std::size_t compared = 0;
  ASSERT_TRUE(store().scan_messages_for_index(
      [&](std::string_view, Result<std::span<const Message>> messages) {
        ASSERT_TRUE(messages);
        for (const Message& m : *messages) {
          // Calls the store from inside the callback. A call made within a hold is refused, so
          // this works only as long as the scan hands messages over with no hold open on this
          // thread.
          const Message stored = read(m.id);
          EXPECT_EQ(m.thread_id, stored.thread_id) << m.id;
          EXPECT_EQ(m.subject, stored.subject) << m.id;
          EXPECT_EQ(m.snippet, stored.snippet) << m.id;
          EXPECT_EQ(m.body_text, stored.body_text) << m.id;
          EXPECT_EQ(m.from, stored.from) << m.id;
          EXPECT_EQ(m.to, stored.to) << m.id;
          EXPECT_EQ(m.received_at, stored.received_at) << m.id;
          EXPECT_EQ(m.is_read, stored.is_read) << m.id;
          EXPECT_EQ(m.has_attachments, stored.has_attachments) << m.id;
          // Only the number is compared, because the scan leaves out the attachments' data and
          // whole attachments would differ.
          EXPECT_EQ(m.attachments.size(), stored.attachments.size()) << m.id;
          ++compared;
        }
      },
      1));
  // Without this the test would also pass if the scan never called back: one message in t1 and two
  // in t2 make three.
  EXPECT_EQ(compared, 3u);
}

}  // namespace
}  // namespace tidewell::testing
