// Conversation summaries kept up to date message by message: whatever path storing takes (a new
// conversation, a message newer than the rest, an older or equally old one, a re-stored or
// replaced message), the row must be exactly what a recount of the conversation's messages
// writes.
#include <gtest/gtest.h>

#include <functional>

#include "sql_work.h"
#include "store_fixture.h"

namespace tidewell::testing {
namespace {

class Summaries : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_two_accounts();
  }

  std::vector<Row> thread_rows() { return raw().rows("SELECT * FROM threads ORDER BY id"); }
  std::string summary_folder(const std::string& thread_id) {
    return raw().text("SELECT folder_id FROM threads WHERE id = '" + thread_id + "'");
  }

  // Has every conversation recounted from its messages (a change of one of its messages filed
  // where the conversation is listed that names no mark) and fails when that changes any row.
  void expect_rows_as_recounted(const std::string& step) {
    auto stored = thread_rows();
    auto listed = raw().rows("SELECT MIN(m.id), t.folder_id FROM threads t JOIN messages m "
                             "ON m.thread_id = t.id AND m.folder_id = t.folder_id GROUP BY t.id");
    ASSERT_EQ(listed.size(), stored.size()) << step;
    for (const auto& r : listed) {
      ASSERT_TRUE(store().set_message_flag(*r[0], std::nullopt, std::nullopt)) << step;
    }
    EXPECT_EQ(stored, thread_rows()) << "after " << step;
  }
};

Message in_thread(const std::string& id, const std::string& thread, std::int64_t minutes,
                  const std::function<void(Message&)>& change = {}) {
  Message m = message(id, "a", "a-inbox", minutes);
  m.thread_id = thread;
  if (change) change(m);
  return m;
}

TEST_F(Summaries, EveryWayOfStoringLeavesTheRowARecountWouldWrite) {
  struct Step {
    std::string what;
    Message message;
  };
  const Step steps[] = {
      {"a first message without subject or sender name",
       in_thread("m1", "t1", 10, [](Message& m) { m.subject.clear(); m.from.name.reset(); })},
      {"a newer flagged one that gives the subject",
       in_thread("m2", "t1", 20, [](Message& m) { m.is_flagged = true; m.subject = "Re: Topic"; })},
      {"one exactly as old as the newest", in_thread("m3", "t1", 20)},
      {"an older one", in_thread("m4", "t1", 5)},
      {"a newer read one with attachments from an earlier sender",
       in_thread("m5", "t1", 30,
                 [](Message& m) {
                   m.is_read = true;
                   m.has_attachments = true;
                   m.from = Recipient{"Again", "m1@senders.example"};
                 })},
      {"a newer one a second later in nanoseconds", in_thread("m5b", "t1", 30, [](Message& m) {
         m.received_at.nanos = 500'000'000;
       })},
      {"a new conversation with a quoted unicode name",
       in_thread("m6", "t2", 1, [](Message& m) { m.from = Recipient{"Zoë \"Q\" Ünal", "zoe@example.org"}; })},
      {"a sender without address", in_thread("m7", "t2", 2, [](Message& m) { m.from = Recipient{}; })},
      {"a known message read and unflagged again", in_thread("m2", "t1", 20, [](Message& m) {
         m.is_read = true;
         m.subject = "Re: Topic";
       })},
      {"a known message unread again", in_thread("m5", "t1", 30, [](Message& m) {
         m.from = Recipient{"Again", "m1@senders.example"};
       })},
      {"a known message filed elsewhere", in_thread("m4", "t1", 5, [](Message& m) { m.folder_id = "a-archive"; })},
      {"a copy replacing the newest of its conversation",
       in_thread("m7-copy", "t2", 3, [](Message& m) { m.message_id_header = "<m7@example.org>"; })},
      {"a new conversation's only message, read", in_thread("m8", "t3", 40, [](Message& m) { m.is_read = true; })},
  };
  for (const auto& step : steps) {
    store_ok(step.message);
    expect_rows_as_recounted(step.what);
  }
  // The scenario reached the rows it was written for.
  EXPECT_EQ(raw().text("SELECT message_count || '/' || unread_count || '/' || is_flagged || '/' || has_attachments "
                       "|| '/' || subject FROM threads WHERE id = 't1'"),
            "6/5/0/1/Subject m4");
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM messages WHERE thread_id = 't2'"), 2);
}

TEST_F(Summaries, PagesOfRepliesGiveTheSameRowsAsOneByOne) {
  // The same conversations stored one message at a time and as one page in a second store.
  std::vector<Message> messages;
  for (int i = 0; i < 30; ++i) {
    messages.push_back(in_thread("p" + std::to_string(i), "t" + std::to_string(i % 4), (i * 7) % 23, [&](Message& m) {
      m.is_read = i % 3 == 0;
      m.is_flagged = i % 5 == 0;
      m.has_attachments = i % 7 == 0;
      m.from = Recipient{"Person " + std::to_string(i % 3), "p" + std::to_string(i % 3) + "@example.org"};
    }));
  }
  for (const auto& m : messages) store_ok(m);
  expect_rows_as_recounted("storing one by one");

  TempDir other_dir;
  auto other = open_mail_store(other_dir.path() / "mail.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->upsert_account(imap_account("a", "a@example.org")));
  ASSERT_TRUE(other->upsert_folder(folder("a-inbox", "a", "INBOX", FolderType::Inbox)));
  for (const auto& result : other->store_messages(messages)) ASSERT_TRUE(result) << result.error().message;
  RawDb other_raw(other_dir.path() / "mail.db");
  EXPECT_EQ(other_raw.rows("SELECT * FROM threads ORDER BY id"), thread_rows());
}

// Conversations of thousands of messages: every sync stores a folder's newest messages again,
// and a message that comes back where it lies must not have its whole conversation read back.
// The work SQLite does for it is the same for a conversation of 400 messages as for one of 4,
// and the row is still the one a recount writes.
class LongConversations : public Summaries {
 protected:
  static constexpr int kShort = 4;
  static constexpr int kLong = 400;

  // Stores the conversations "short" (kShort messages) and "long" (kLong). With `one_flagged`, one
  // message of each is flagged, so that the conversation stays flagged when another is unflagged.
  void store_short_and_long(bool one_flagged) {
    std::vector<Message> page;
    for (int i = 0; i < kLong; ++i) {
      if (i < kShort) page.push_back(in_thread("short" + std::to_string(i), "short", i, [&](Message& m) { m.is_flagged = one_flagged && i == 2; }));
      page.push_back(in_thread("long" + std::to_string(i), "long", i, [&](Message& m) { m.is_flagged = one_flagged && i == 7; }));
    }
    for (const auto& result : store().store_messages(page)) ASSERT_TRUE(result) << result.error().message;
  }

  // The change measured on the short conversation (counts[0]) and on the long one (counts[1])
  // took about the same number of SQLite steps, and left every row as a recount writes it.
  void expect_work_independent_of_length(const SqlCounts (&counts)[2], const std::string& step) {
    EXPECT_LT(counts[1].steps, 2 * counts[0].steps)
        << step << ": " << counts[0].steps << " steps for a conversation of " << kShort << ", " << counts[1].steps
        << " for one of " << kLong;
    expect_rows_as_recounted(step);
  }

  SqlWork work_;  // made before the fixture opens the store, so the store's connection is counted
};

TEST_F(LongConversations, StoringAMessageAgainDoesNotReadItsWholeConversation) {
  ASSERT_NO_FATAL_FAILURE(store_short_and_long(/*one_flagged=*/true));

  struct Case {
    std::string what;
    std::function<void(Message&)> change;
  };
  const Case cases[] = {
      {"as it was", {}},
      {"read on the server now", [](Message& m) { m.is_read = true; }},
      {"unread again", [](Message& m) { m.is_read = false; }},
      {"flagged on the server now", [](Message& m) { m.is_flagged = true; }},
      {"unflagged again", [](Message& m) { m.is_flagged = false; }},
  };
  for (const Case& c : cases) {
    SqlCounts counts[2];
    for (int side = 0; side < 2; ++side) {
      // An older message of each, so that it is not the one the row was last summed up from.
      Message again = side == 0 ? in_thread("short1", "short", 1) : in_thread("long1", "long", 1);
      if (c.change) c.change(again);
      counts[side] = work_.measure([&] { store_ok(again); });
    }
    EXPECT_EQ(counts[1].rows, counts[0].rows) << c.what;
    expect_work_independent_of_length(counts, c.what);
  }
  EXPECT_EQ(raw().text("SELECT message_count || '/' || unread_count || '/' || is_flagged FROM threads WHERE id = 'long'"),
            std::to_string(kLong) + "/" + std::to_string(kLong) + "/1");
}

// Marking a whole conversation read marks its messages one by one: each mark must not read the
// conversation back, or marking a conversation of thousands takes their number squared.
TEST_F(LongConversations, MarkingAMessageDoesNotReadItsWholeConversation) {
  ASSERT_NO_FATAL_FAILURE(store_short_and_long(/*one_flagged=*/true));

  struct Case {
    std::string what;
    std::optional<bool> is_read;
    std::optional<bool> is_flagged;
  };
  const Case cases[] = {
      {"read", true, std::nullopt},
      {"read again", true, std::nullopt},
      {"unread", false, std::nullopt},
      {"flagged", std::nullopt, true},
      {"unflagged", std::nullopt, false},
      {"read and flagged", true, true},
  };
  for (const Case& c : cases) {
    SqlCounts counts[2];
    for (int side = 0; side < 2; ++side) {
      const std::string id = side == 0 ? "short1" : "long1";
      counts[side] = work_.measure([&] { ASSERT_TRUE(store().set_message_flag(id, c.is_read, c.is_flagged)); });
    }
    EXPECT_EQ(counts[1].rows, counts[0].rows) << c.what;
    expect_work_independent_of_length(counts, c.what);
  }
  EXPECT_EQ(raw().text("SELECT message_count || '/' || unread_count || '/' || is_flagged FROM threads WHERE id = 'long'"),
            std::to_string(kLong) + "/" + std::to_string(kLong - 1) + "/1");
}

// Archiving a conversation moves its messages one by one: each move files the conversation
// anew without reading it back.
TEST_F(LongConversations, MovingAMessageDoesNotReadItsWholeConversation) {
  ASSERT_NO_FATAL_FAILURE(store_short_and_long(/*one_flagged=*/false));

  for (const std::string target : {"a-archive", "a-archive", "a-inbox"}) {
    SqlCounts counts[2];
    for (int side = 0; side < 2; ++side) {
      const std::string id = side == 0 ? "short1" : "long1";
      counts[side] = work_.measure([&] { ASSERT_TRUE(store().move_message_row(id, target)); });
      EXPECT_EQ(summary_folder(side == 0 ? "short" : "long"), target);
    }
    // The first move into a folder counts the folder's messages, for the short one, measured first.
    EXPECT_LE(counts[1].rows, counts[0].rows) << "to " << target;
    expect_work_independent_of_length(counts, "a move to " + target);
  }
}

}  // namespace
}  // namespace tidewell::testing
