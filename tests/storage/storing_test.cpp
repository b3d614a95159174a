// Storing messages: threading, duplicate removal, re-storing, and the summaries and counters
// after storing, moving, flagging and deleting. Every scenario ends with the invariant check of
// the fixture (counters equal fresh counts, summaries equal their messages, file intact).
#include <gtest/gtest.h>

#include <tuple>

#include "sql_work.h"
#include "store_fixture.h"

namespace tidewell::testing {
namespace {

class Storing : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_two_accounts();
  }
  std::string thread_of(const std::string& message_id) {
    return raw().text("SELECT thread_id FROM messages WHERE id = '" + message_id + "'");
  }
  ThreadSummary summary(const std::string& thread_id) {
    auto t = store().get_thread(thread_id);
    EXPECT_TRUE(t && *t) << thread_id;
    return t && *t ? **t : ThreadSummary{};
  }
  Folder folder_row(const std::string& id) {
    auto f = store().get_folder(id);
    EXPECT_TRUE(f && *f) << id;
    return f && *f ? **f : Folder{};
  }
};

TEST_F(Storing, RepliesJoinTheirParentByInReplyToThenReferences) {
  std::string root = store_ok(message("root", "a", "a-inbox", 1));
  std::string other = store_ok(message("other", "a", "a-inbox", 2));
  ASSERT_NE(root, other);

  Message by_reply = message("r1", "a", "a-inbox", 3);
  by_reply.in_reply_to = "<root@example.org>";
  by_reply.references = {"<other@example.org>"};  // In-Reply-To is tried first
  EXPECT_EQ(store_ok(by_reply), root);

  Message by_reference = message("r2", "a", "a-archive", 4);
  by_reference.in_reply_to = "<unknown@example.org>";
  by_reference.references = {"<missing@example.org>", "<other@example.org>", "<root@example.org>"};
  EXPECT_EQ(store_ok(by_reference), other);
  EXPECT_EQ(thread_of("r2"), other);

  // A conversation the caller names is taken as it is, whatever the headers say.
  Message named = message("r3", "a", "a-inbox", 5);
  named.thread_id = "chosen";
  named.in_reply_to = "<root@example.org>";
  EXPECT_EQ(store_ok(named), "chosen");
}

TEST_F(Storing, ThreadingStaysInsideTheAccountAndIgnoresEmptyHeaders) {
  std::string theirs = store_ok(message("theirs", "b", "b-inbox", 1));
  Message reply = message("mine", "a", "a-inbox", 2);
  reply.in_reply_to = "<theirs@example.org>";
  reply.references = {"<theirs@example.org>"};
  reply.subject = "unrelated";
  std::string mine = store_ok(reply);
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(summary(theirs).account_id, "b");

  Message headerless = message("headerless", "a", "a-inbox", 3);
  headerless.message_id_header = "";
  headerless.subject = "first";
  std::string first = store_ok(headerless);
  Message empty_refs = message("empty-refs", "a", "a-inbox", 4);
  empty_refs.in_reply_to = "";
  empty_refs.references = {""};
  empty_refs.subject = "second";
  EXPECT_NE(store_ok(empty_refs), first);
}

TEST_F(Storing, SubjectsJoinAmongTheAccountsFiftyNewestConversations) {
  Message fwd = message("fwd", "a", "a-inbox", 1);
  fwd.subject = "Fwd: Meeting";
  std::string meeting = store_ok(fwd);
  Message lower = message("lower", "a", "a-inbox", 2);
  lower.subject = "meeting";
  std::string lower_thread = store_ok(lower);
  EXPECT_NE(lower_thread, meeting);  // letter case counts

  Message re = message("re", "a", "a-inbox", 3);
  re.subject = "Re: Meeting";
  EXPECT_EQ(store_ok(re), meeting);

  // Another account's conversation of that subject is no candidate.
  Message elsewhere = message("elsewhere", "b", "b-inbox", 4);
  elsewhere.subject = "Re: Meeting";
  EXPECT_NE(store_ok(elsewhere), meeting);

  // Of two candidates the newer wins; push "Meeting" down to 51st place and it is out of reach.
  Message again = message("again", "a", "a-archive", 5);
  again.subject = "[ext] Meeting";
  again.thread_id = "newer-meeting";
  store_ok(again);
  Message re2 = message("re2", "a", "a-inbox", 6);
  re2.subject = "RE: Meeting";
  EXPECT_EQ(store_ok(re2), "newer-meeting");
  for (int i = 0; i < 50; ++i) store_ok(message("filler" + std::to_string(i), "a", "a-archive", 100 + i));
  Message late = message("late", "a", "a-inbox", 200);
  late.subject = "Re: Meeting";
  std::string late_thread = store_ok(late);
  EXPECT_NE(late_thread, meeting);
  EXPECT_NE(late_thread, "newer-meeting");

  // A subject that normalises to nothing never joins by subject.
  std::string first_empty, second_empty;
  for (const char* subject : {"Re:", "  "}) {
    Message m = message(std::string("empty") + subject, "a", "a-inbox", 300);
    m.subject = subject;
    (first_empty.empty() ? first_empty : second_empty) = store_ok(m);
  }
  EXPECT_NE(first_empty, second_empty);
}

TEST(NormalizeSubject, RemovesReplyForwardPrefixesAndLeadingTags) {
  const std::pair<const char*, const char*> cases[] = {
      {"Re: RE:  [ext] Fwd: Hello  ", "Hello"},
      {"  Re: RE:  [ext] Fwd: Hello", "Hello"},
      {"Re:Re:x", "x"},
      {"Fwd:", ""},
      {"[]", ""},
      {"[tag]", ""},
      {"Re : Hello", "Re : Hello"},
      {"AW: Hello", "AW: Hello"},
      {"Re[2]: Hello", "Re[2]: Hello"},
      {"RE: Hello", "Hello"},
      {"re: hello", "hello"},
      {"fw: [a] [b] FWD: x", "x"},
      {"[unclosed Re: x", "[unclosed Re: x"},
      {"\u3000Re:\u00a0Überblick\u2003", "Überblick"},
      {"Ünïcode", "Ünïcode"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_subject(in), out) << in;
}

TEST_F(Storing, NewConversationIdsAreVersion4Uuids) {
  for (int i = 0; i < 20; ++i) {
    Message m = message("u" + std::to_string(i), "a", "a-inbox", i);
    m.subject = "unique " + std::to_string(i);
    std::string id = store_ok(m);
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[p], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
  }
}

TEST_F(Storing, ACopyInTheSameFolderIsReplacedCopiesElsewhereStay) {
  Message old_copy = message("old", "a", "a-inbox", 1);
  old_copy.message_id_header = "<dup@example.org>";
  old_copy.attachments = {Attachment{"old-att", "old", "a.txt", "text/plain", 1, std::nullopt, "YQ=="}};
  old_copy.has_attachments = true;
  old_copy.subject = "lonely";
  std::string old_thread = store_ok(old_copy);
  Message archived = old_copy;
  archived.id = "archived";
  archived.folder_id = "a-archive";
  archived.attachments = {};
  archived.thread_id = "archived-thread";
  store_ok(archived);
  Message other_account = old_copy;
  other_account.id = "b-copy";
  other_account.account_id = "b";
  other_account.folder_id = "b-inbox";
  other_account.attachments = {};
  store_ok(other_account);

  Message fresh = old_copy;
  fresh.id = "new";
  fresh.subject = "different subject";
  fresh.attachments = {};
  fresh.has_attachments = false;
  auto stored = store().store_message(fresh);
  ASSERT_TRUE(stored) << stored.error().message;
  // Only the copy it removed is reported: the store no longer holds it.
  EXPECT_EQ(stored->replaced_ids, std::vector<std::string>{"old"});

  EXPECT_EQ(store().get_message("old"), Result<std::optional<Message>>(std::nullopt));
  EXPECT_EQ(store().get_attachment("old-att"), Result<std::optional<Attachment>>(std::nullopt));
  // The copy takes the conversation of the one it replaced, summed up from the copy alone.
  EXPECT_EQ(stored->thread_id, old_thread);
  EXPECT_EQ(summary(old_thread).subject, "different subject");
  EXPECT_FALSE(summary(old_thread).has_attachments);
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM messages WHERE id IN ('archived', 'b-copy', 'new')"), 3);
  expect_store_invariants(raw());

  // No header, or an empty one, removes nothing.
  for (std::optional<std::string> header : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    Message a = message("h1", "a", "a-inbox", 5);
    a.message_id_header = header;
    Message b = a;
    b.id = "h2";
    store_ok(a);
    auto second = store().store_message(b);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->replaced_ids.empty());
    EXPECT_EQ(raw().number("SELECT COUNT(*) FROM messages WHERE id IN ('h1', 'h2')"), 2);
    ASSERT_TRUE(store().delete_message_row("h1"));
    ASSERT_TRUE(store().delete_message_row("h2"));
  }
}

// A server that numbers its copies per folder hands a message it moved a new id there: the
// sync that fetches it replaces the moved row, and the conversation the user sees must keep its
// id, also when it held that message alone and when a newer conversation has the same subject.
TEST_F(Storing, TheServersCopyOfAMovedMessageKeepsItsConversation) {
  for (bool same_subject_elsewhere : {false, true}) {
    SCOPED_TRACE(same_subject_elsewhere ? "a newer conversation has the subject" : "alone");
    const std::string tag = same_subject_elsewhere ? "2" : "1";
    Message moved = message("inbox-" + tag, "a", "a-inbox", 1);
    moved.message_id_header = "<moved-" + tag + "@example.org>";
    const std::string thread = store_ok(moved);
    if (same_subject_elsewhere) {
      Message newer = message("newer-" + tag, "a", "a-inbox", 2);
      newer.subject = moved.subject;
      newer.message_id_header = "<newer-" + tag + "@example.org>";
      newer.thread_id = "another-conversation";  // as a server that names conversations says
      ASSERT_EQ(store_ok(newer), "another-conversation");
    }
    ASSERT_TRUE(store().move_message_row(moved.id, "a-archive"));

    Message copy = moved;
    copy.id = "archive-" + tag;
    copy.folder_id = "a-archive";
    auto stored = store().store_message(copy);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->thread_id, thread);
    EXPECT_EQ(stored->replaced_ids, std::vector<std::string>{moved.id});
    EXPECT_EQ(raw().rows("SELECT id, thread_id FROM messages WHERE message_id_header = '" + *moved.message_id_header +
                         "'"),
              (std::vector<Row>{{copy.id, thread}}));
    ThreadSummary t = summary(thread);
    EXPECT_EQ(t.folder_id, "a-archive");
    EXPECT_EQ(t.message_count, 1u);
    expect_store_invariants(raw());
  }
}

// A sync may fetch the server's copy of a message the user is moving and store it before the
// move's own write: the message must not then lie twice in its new folder, and the conversation
// the window shows keeps its id, also once the next sync stores the copy again.
TEST_F(Storing, MovingAMessageWhoseCopyIsStoredThereAlreadyLeavesItOnce) {
  Message moved = message("inbox-early", "a", "a-inbox", 1);
  const std::string thread = store_ok(moved);
  Message copy = moved;
  copy.id = "archive-early";
  copy.folder_id = "a-archive";
  copy.subject = "Subject of no other conversation";
  const std::string copy_thread = store_ok(copy);

  auto replaced = store().move_message_row(moved.id, "a-archive");
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(*replaced, std::vector<std::string>{copy.id});
  const std::string rows_of_header =
      "SELECT id, folder_id, thread_id FROM messages WHERE message_id_header = '" + *moved.message_id_header + "'";
  EXPECT_EQ(raw().rows(rows_of_header), (std::vector<Row>{{moved.id, "a-archive", thread}}));
  EXPECT_EQ(summary(thread).message_count, 1u);
  EXPECT_EQ(summary(thread).folder_id, "a-archive");
  if (copy_thread != thread) {
    EXPECT_EQ(store().get_thread(copy_thread), Result<std::optional<ThreadSummary>>(std::nullopt));
  }
  EXPECT_EQ(folder_row("a-archive").total_count, 1u);
  expect_store_invariants(raw());

  EXPECT_EQ(store_ok(copy), thread);
  EXPECT_EQ(raw().rows(rows_of_header), (std::vector<Row>{{copy.id, "a-archive", thread}}));
  expect_store_invariants(raw());
}

TEST_F(Storing, ReStoringAKnownMessageKeepsItsConversationAndRecountsBothFolders) {
  Message m = message("known", "a", "a-inbox", 1);
  m.attachments = {Attachment{"k1", "known", "a", "t", 1, std::nullopt, std::nullopt}};
  std::string thread = store_ok(m);
  store_ok(message("unrelated", "a", "a-inbox", 2));

  Message again = m;
  again.folder_id = "a-archive";
  again.is_read = true;
  again.is_flagged = true;
  again.subject = "a subject that matches nothing";
  again.body_text = "changed body";
  again.attachments.push_back(Attachment{"k2", "known", "b", "t", 2, std::nullopt, std::nullopt});
  EXPECT_EQ(store_ok(again), thread);
  again.thread_id = "some other conversation";
  EXPECT_EQ(store_ok(again), thread);
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM threads WHERE id = 'some other conversation'"), 0);

  auto stored = store().get_message("known");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->thread_id, thread);
  EXPECT_EQ((*stored)->folder_id, "a-archive");
  EXPECT_TRUE((*stored)->is_read);
  EXPECT_EQ((*stored)->body_text, m.body_text);  // only the folder and the marks change
  EXPECT_EQ((*stored)->attachments.size(), 2u);
  ThreadSummary t = summary(thread);
  EXPECT_EQ(t.folder_id, "a-archive");
  EXPECT_TRUE(t.is_flagged);
  EXPECT_EQ(t.unread_count, 0u);
  EXPECT_EQ(folder_row("a-inbox").total_count, 1u);
  EXPECT_EQ(folder_row("a-archive").unread_count, 0u);
}

// A reply kept in Sent joins its conversation and leaves it where it lies; sent mail of its own,
// and any other folder's mail, puts the conversation in the message's folder as before.
TEST_F(Storing, ARepliesSentCopyLeavesItsConversationWhereItLies) {
  ASSERT_TRUE(store().upsert_folder(folder("a-sent", "a", "Sent", FolderType::Sent)));
  std::string thread = store_ok(message("asked", "a", "a-inbox", 1));

  Message reply = message("answered", "a", "a-sent", 2);
  reply.in_reply_to = "<asked@example.org>";
  reply.is_read = true;
  EXPECT_EQ(store_ok(reply), thread);
  EXPECT_EQ(summary(thread).folder_id, "a-inbox");
  EXPECT_EQ(summary(thread).message_count, 2u);
  EXPECT_EQ(folder_row("a-sent").total_count, 1u);
  store_ok(reply);  // the Sent folder's next sync brings the same message again
  EXPECT_EQ(summary(thread).folder_id, "a-inbox");

  std::string own = store_ok(message("alone", "a", "a-sent", 3));
  EXPECT_NE(own, thread);
  EXPECT_EQ(summary(own).folder_id, "a-sent");

  Message archived = message("later", "a", "a-archive", 4);
  archived.in_reply_to = "<answered@example.org>";
  EXPECT_EQ(store_ok(archived), thread);
  EXPECT_EQ(summary(thread).folder_id, "a-archive");
}

// What the user made of a kept copy waits per account and Message-ID: a later action takes the
// earlier one's place, one the server's copy took itself only updates a record already there,
// and carrying one over drops it only as it was read (one written anew meanwhile stays). The
// account's removal takes its records with it.
TEST_F(Storing, ActionsOnKeptCopiesWaitForTheServersCopy) {
  const KeptCopyAction archived{"a", "<r@example.org>", "a-archive", true, false};
  const KeptCopyAction deleted{"a", "<r@example.org>", std::nullopt, true, false};
  const KeptCopyAction other{"b", "<r@example.org>", "b-sent", true, true};
  auto recorded = [&](const std::string& account) { return store().kept_copy_actions(account).value(); };

  ASSERT_TRUE(store().record_kept_copy_action(archived, /*only_replacing=*/true));
  EXPECT_EQ(recorded("a"), std::vector<KeptCopyAction>{}) << "nothing to update";
  ASSERT_TRUE(store().record_kept_copy_action(archived, false));
  ASSERT_TRUE(store().record_kept_copy_action(other, false));
  ASSERT_TRUE(store().record_kept_copy_action(deleted, true));
  EXPECT_EQ(recorded("a"), std::vector<KeptCopyAction>{deleted});

  ASSERT_TRUE(store().forget_kept_copy_action(archived));
  EXPECT_EQ(recorded("a"), std::vector<KeptCopyAction>{deleted}) << "a record written anew went";
  ASSERT_TRUE(store().forget_kept_copy_action(deleted));
  EXPECT_EQ(recorded("a"), std::vector<KeptCopyAction>{});
  EXPECT_EQ(recorded("b"), std::vector<KeptCopyAction>{other});
  ASSERT_TRUE(store().delete_account_row("b"));
  EXPECT_EQ(recorded("b"), std::vector<KeptCopyAction>{});
}

// The kept copy of a reply is newer than all the server holds of its conversation, yet it never
// takes the conversation out of the folder the server's messages are in: not when the server's
// copy of an archived message takes the place of the moved row, nor when a message of the
// conversation is deleted. With nothing else left, the conversation is where the copy is.
TEST_F(Storing, AKeptReplyTakesNoConversationOutOfItsServersFolder) {
  ASSERT_TRUE(store().upsert_folder(folder("a-sent", "a", "Sent", FolderType::Sent)));
  std::string thread = store_ok(message("asked", "a", "a-inbox", 1));
  Message kept = message("msg_kept", "a", "a-sent", 3);
  kept.in_reply_to = "<asked@example.org>";
  kept.kept_copy = true;
  ASSERT_EQ(store_ok(kept), thread);
  ASSERT_TRUE(store().move_message_row("asked", "a-archive"));
  ASSERT_EQ(summary(thread).folder_id, "a-archive");

  Message servers = message("archived-1", "a", "a-archive", 1);
  servers.message_id_header = "<asked@example.org>";
  ASSERT_EQ(store_ok(servers), thread);
  EXPECT_FALSE(store().get_message("asked").value());
  EXPECT_EQ(summary(thread).folder_id, "a-archive");

  Message again = message("again", "a", "a-archive", 2);
  again.in_reply_to = "<asked@example.org>";
  ASSERT_EQ(store_ok(again), thread);
  ASSERT_TRUE(store().delete_message_row("again"));
  EXPECT_EQ(summary(thread).folder_id, "a-archive");
  ASSERT_TRUE(store().delete_message_row("archived-1"));
  EXPECT_EQ(summary(thread).folder_id, "a-sent");
  EXPECT_EQ(summary(thread).message_count, 1u);
}

// Marking a message read or unread, flagged or not, moves no message: the conversation stays
// listed where it is filed, also when the marked message lies in another folder (a reply kept in
// Sent, which marking a whole conversation unread or flagged reaches as well).
TEST_F(Storing, MarkingAMessageLeavesItsConversationWhereItIsFiled) {
  ASSERT_TRUE(store().upsert_folder(folder("a-sent", "a", "Sent", FolderType::Sent)));
  std::string thread = store_ok(message("asked", "a", "a-inbox", 1));
  Message reply = message("answered", "a", "a-sent", 2);
  reply.in_reply_to = "<asked@example.org>";
  reply.is_read = true;
  ASSERT_EQ(store_ok(reply), thread);
  ASSERT_EQ(summary(thread).folder_id, "a-inbox");

  struct Mark {
    std::optional<bool> is_read;
    std::optional<bool> is_flagged;
  };
  for (const Mark& mark : {Mark{false, std::nullopt}, Mark{std::nullopt, true}, Mark{true, false},
                           Mark{std::nullopt, std::nullopt}}) {
    for (const char* id : {"answered", "asked"}) {
      SCOPED_TRACE(std::string(id) + " read " + (mark.is_read ? std::to_string(*mark.is_read) : "-") + " flagged " +
                   (mark.is_flagged ? std::to_string(*mark.is_flagged) : "-"));
      ASSERT_TRUE(store().set_message_flag(id, mark.is_read, mark.is_flagged));
      EXPECT_EQ(summary(thread).folder_id, "a-inbox");
      auto inbox = store().list_threads("a-inbox", "a", 50, 0);
      ASSERT_TRUE(inbox);
      ASSERT_EQ(inbox->size(), 1u);
      EXPECT_EQ(inbox->front().id, thread);
      auto sent = store().list_threads("a-sent", "a", 50, 0);
      ASSERT_TRUE(sent);
      EXPECT_TRUE(sent->empty());
    }
  }
  EXPECT_EQ(summary(thread).message_count, 2u);
  expect_store_invariants(raw());
}

// Each sync stores a folder's newest messages again. A message that comes back where it already
// lies (with its marks as the server has them now) leaves its conversation filed where it is: an
// archived question must not pull the conversation of its new reply out of the inbox. A message
// that comes back from another folder was moved there, and its conversation follows it.
TEST_F(Storing, StoringAKnownMessageAgainInItsFolderLeavesItsConversationWhereItIsFiled) {
  Message question = message("question", "a", "a-archive", 1);
  const std::string thread = store_ok(question);
  Message reply = message("reply", "a", "a-inbox", 2);
  reply.in_reply_to = "<question@example.org>";
  ASSERT_EQ(store_ok(reply), thread);
  ASSERT_EQ(summary(thread).folder_id, "a-inbox");

  Message read_now = question;
  read_now.is_read = true;
  for (const Message& again : {question, read_now}) {
    ASSERT_EQ(store_ok(again), thread);
    EXPECT_EQ(summary(thread).folder_id, "a-inbox");
    auto inbox = store().list_threads("a-inbox", "a", 50, 0);
    ASSERT_TRUE(inbox);
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ(inbox->front().id, thread);
  }
  EXPECT_EQ(summary(thread).unread_count, 1u);

  // Moved on the server: the conversation goes with the moved message.
  Message moved = reply;
  moved.folder_id = "a-archive";
  ASSERT_EQ(store_ok(moved), thread);
  EXPECT_EQ(summary(thread).folder_id, "a-archive");
  EXPECT_EQ(folder_row("a-inbox").total_count, 0u);
  expect_store_invariants(raw());
}

// A sync fetches the Inbox before the other folders, so an older message of a conversation often
// arrives after its newest one (a first sync, an archived question whose reply came in). The
// conversation stays with its newest message; a message at least as new takes it along as ever.
TEST_F(Storing, AnOlderMessageFromAnotherFolderLeavesItsConversationWithItsNewest) {
  for (const bool given_id : {true, false}) {
    SCOPED_TRACE(given_id ? "conversation id from the server" : "threaded by its headers");
    const std::string tag = given_id ? "g" : "h";
    Message reply = message(tag + "-reply", "a", "a-inbox", 2);
    reply.in_reply_to = "<" + tag + "-question@example.org>";
    Message question = message(tag + "-question", "a", "a-archive", 1);
    question.subject = reply.subject = "Subject " + tag;  // the only link the reply's header lacks
    if (given_id) question.thread_id = reply.thread_id = tag + "-conversation";
    const std::string thread = store_ok(reply);
    ASSERT_EQ(store_ok(question), thread);
    EXPECT_EQ(summary(thread).folder_id, "a-inbox");
    EXPECT_EQ(summary(thread).message_count, 2u);
    auto inbox = store().list_threads("a-inbox", "a", 50, 0);
    ASSERT_TRUE(inbox);
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ(inbox->front().id, thread);

    // A newer one in the archive takes the conversation there.
    Message later = message(tag + "-later", "a", "a-archive", 3);
    later.in_reply_to = reply.message_id_header;
    ASSERT_EQ(store_ok(later), thread);
    EXPECT_EQ(summary(thread).folder_id, "a-archive");
    for (const auto& id : {later.id, question.id, reply.id}) ASSERT_TRUE(store().delete_message_row(id));
  }
  expect_store_invariants(raw());
}

// A server's conversation id names a conversation of its own mailbox: the same id arriving with
// another account's mail (two mailboxes that received the same conversation) makes a separate
// conversation of that account, which its listings show and which outlives the first account.
TEST_F(Storing, AConversationIdFromTheServerNeverJoinsAnotherAccountsConversation) {
  Message a1 = message("a1", "a", "a-inbox", 1);
  a1.thread_id = "conv-1";
  ASSERT_EQ(store_ok(a1), "conv-1");
  Message b1 = message("b1", "b", "b-inbox", 2);
  b1.thread_id = "conv-1";
  Message b2 = message("b2", "b", "b-inbox", 3);
  b2.thread_id = "conv-1";
  const std::string b_thread = store_ok(b1);
  EXPECT_NE(b_thread, "conv-1");
  EXPECT_EQ(store_ok(b2), b_thread);  // the account's own conversation of that id
  EXPECT_EQ(raw().text("SELECT account_id FROM threads WHERE id = 'conv-1'"), "a");
  EXPECT_EQ(raw().text("SELECT account_id FROM threads WHERE id = '" + b_thread + "'"), "b");

  for (const auto& [folder_id, account_id, thread_id, count] :
       {std::tuple{"a-inbox", "a", std::string("conv-1"), 1u}, std::tuple{"b-inbox", "b", b_thread, 2u}}) {
    auto listed = store().list_threads(folder_id, account_id, 50, 0);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u) << folder_id;
    EXPECT_EQ(listed->front().id, thread_id);
    EXPECT_EQ(listed->front().message_count, count);
  }

  auto removed = store().delete_account_row("a");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::string>{"a1"});
  EXPECT_EQ(raw().rows("SELECT id FROM messages ORDER BY id"), (std::vector<Row>{{"b1"}, {"b2"}}));
  EXPECT_EQ(summary(b_thread).message_count, 2u);
  // The account's conversation goes on without the other one.
  Message b3 = message("b3", "b", "b-inbox", 4);
  b3.thread_id = "conv-1";
  EXPECT_EQ(store_ok(b3), b_thread);
  EXPECT_EQ(summary(b_thread).message_count, 3u);
  expect_store_invariants(raw());
}

TEST_F(Storing, SummariesFollowTheConversationsMessages) {
  auto add = [&](const std::string& id, int minute, std::optional<std::string> name, const std::string& email,
                 const std::string& subject, bool read) {
    Message m = message(id, "a", "a-inbox", minute);
    m.thread_id = "t";
    m.from = Recipient{std::move(name), email};
    m.subject = subject;
    m.is_read = read;
    m.to = {Recipient{std::nullopt, "recipients-are-no-participants@example.org"}};
    store_ok(m);
  };
  add("m3", 3, "Annie", "e1@example.org", "Re: Hello", false);
  add("m1", 1, "Ann", "e1@example.org", "", true);
  add("m2", 2, std::nullopt, "E1@EXAMPLE.ORG", "Hello", false);
  ThreadSummary t = summary("t");
  EXPECT_EQ(t.subject, "Hello");
  EXPECT_EQ(t.snippet, "snippet m3");
  EXPECT_EQ(t.last_message_at, at(kBase + 180));
  EXPECT_EQ(t.message_count, 3u);
  EXPECT_EQ(t.unread_count, 2u);
  EXPECT_EQ(t.participants, (std::vector<Recipient>{{"Ann", "e1@example.org"}, {std::nullopt, "E1@EXAMPLE.ORG"}}));
  EXPECT_EQ(t.latest_from, (Recipient{"Annie", "e1@example.org"}));
  EXPECT_EQ(t.folder_id, "a-inbox");

  // An unreadable sender adds nobody; an unreadable time leaves the newest readable one.
  raw().exec("UPDATE messages SET from_json = 'x', received_at = '9999 never' WHERE id = 'm3'");
  ASSERT_TRUE(store().set_message_flag("m1", std::nullopt, std::nullopt));
  t = summary("t");
  EXPECT_EQ(t.latest_from, (Recipient{std::nullopt, "E1@EXAMPLE.ORG"}));
  EXPECT_EQ(t.last_message_at, at(kBase + 120));
  EXPECT_EQ(t.snippet, "snippet m3");  // it still sorts last by its text
}

TEST_F(Storing, CountersFollowStoreFlagMoveAndDelete) {
  Folder reported = folder("a-inbox", "a", "INBOX", FolderType::Inbox);
  reported.total_count = 500;  // what the server said; the local count replaces it
  reported.unread_count = 400;
  ASSERT_TRUE(store().upsert_folder(reported));
  Message one = message("one", "a", "a-inbox", 1);
  Message two = message("two", "a", "a-inbox", 2);
  two.in_reply_to = "<one@example.org>";
  std::string thread = store_ok(one);
  ASSERT_EQ(store_ok(two), thread);
  EXPECT_EQ(folder_row("a-inbox").total_count, 2u);
  expect_store_invariants(raw());

  ASSERT_TRUE(store().set_message_flag("one", true, true));
  EXPECT_EQ(summary(thread).unread_count, 1u);
  EXPECT_TRUE(summary(thread).is_flagged);
  expect_store_invariants(raw());

  ASSERT_TRUE(store().set_message_flag("one", false, std::nullopt));
  EXPECT_EQ(folder_row("a-inbox").unread_count, 2u);
  auto account = store().get_account("a");
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->unread_count, 2u);

  // Moving one message of the conversation takes the conversation along.
  ASSERT_TRUE(store().move_message_row("two", "a-archive"));
  EXPECT_EQ(summary(thread).folder_id, "a-archive");
  EXPECT_EQ(folder_row("a-inbox").total_count, 1u);
  EXPECT_EQ(folder_row("a-archive").unread_count, 1u);
  expect_store_invariants(raw());

  // After a delete the conversation is filed with its newest remaining message.
  ASSERT_TRUE(store().delete_message_row("two"));
  EXPECT_EQ(summary(thread).folder_id, "a-inbox");
  EXPECT_EQ(summary(thread).message_count, 1u);
  expect_store_invariants(raw());

  ASSERT_TRUE(store().move_message_row("one", "a-archive"));
  EXPECT_EQ(summary(thread).folder_id, "a-archive");
  ASSERT_TRUE(store().delete_message_row("one"));
  EXPECT_EQ(store().get_thread(thread), Result<std::optional<ThreadSummary>>(std::nullopt));
  EXPECT_EQ(folder_row("a-archive").total_count, 0u);
}

TEST_F(Storing, ChangesToMissingMessagesOrFoldersChangeNothing) {
  std::string thread = store_ok(message("m", "a", "a-inbox", 1));
  auto before = snapshot(raw());
  auto moved = store().move_message_row("m", "no-such-folder");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), storage_error_from_sqlite("FOREIGN KEY constraint failed"));
  for (const auto& error : {store().move_message_row("ghost", "a-archive").error(),
                            store().delete_message_row("ghost").error(),
                            store().set_message_flag("ghost", true, true).error()}) {
    EXPECT_EQ(error, storage_error_from_sqlite("Query returned no rows"));
  }
  Message orphan = message("orphan", "a", "no-such-folder", 2);
  orphan.subject = "no match";
  EXPECT_EQ(store().store_message(orphan).error(), storage_error_from_sqlite("FOREIGN KEY constraint failed"));
  EXPECT_EQ(snapshot(raw()), before);
}

TEST_F(Storing, CountsStayRightWhenAnotherConnectionChangesTheFile) {
  store_ok(message("m1", "a", "a-inbox", 1));
  store_ok(message("m2", "a", "a-inbox", 2));
  // Something outside the store marks a message read and drops another one's row.
  raw().exec("UPDATE messages SET is_read = 1 WHERE id = 'm1'");
  raw().exec("INSERT INTO messages SELECT 'm3', thread_id, account_id, folder_id, NULL, NULL, references_json, "
             "from_json, to_json, cc_json, bcc_json, subject, snippet, body_text, body_html, received_at, 0, 0, 0, "
             "0, security_json, headers_json FROM messages WHERE id = 'm2'");
  store_ok(message("m4", "a", "a-inbox", 4));
  // Any change through the store brings the summaries of the touched conversations up to date.
  ASSERT_TRUE(store().set_message_flag("m1", std::nullopt, std::nullopt));
  ASSERT_TRUE(store().set_message_flag("m3", std::nullopt, std::nullopt));
  EXPECT_EQ(folder_row("a-inbox").total_count, 4u);
  EXPECT_EQ(folder_row("a-inbox").unread_count, 3u);
}

TEST_F(Storing, APageIsStoredAsOneByOneAndAFailingMessageLeavesOnlyItselfOut) {
  Message root = message("root", "a", "a-inbox", 1);
  Message orphan = message("orphan", "a", "no-such-folder", 2);
  orphan.subject = "Subject root";  // would join root's conversation if it were stored
  Message reply = message("reply", "a", "a-archive", 3);
  reply.in_reply_to = "<root@example.org>";
  Message copy = message("copy", "a", "a-inbox", 4);
  copy.message_id_header = root.message_id_header;  // replaces root within the same page
  copy.subject = "another subject";
  std::vector<Message> page = {root, orphan, reply, copy};

  auto results = store().store_messages(page);
  ASSERT_EQ(results.size(), 4u);
  ASSERT_TRUE(results[0] && results[2] && results[3]);
  EXPECT_EQ(results[1].error(), storage_error_from_sqlite("FOREIGN KEY constraint failed"));
  EXPECT_EQ(results[2]->thread_id, results[0]->thread_id);
  EXPECT_EQ(raw().rows("SELECT id FROM messages ORDER BY id"), (std::vector<Row>{{"copy"}, {"reply"}}));
  EXPECT_EQ(thread_of("reply"), results[0]->thread_id);
  // The copy takes root's place in its conversation, and as its newest message files it.
  EXPECT_EQ(results[3]->thread_id, results[0]->thread_id);
  EXPECT_EQ(summary(results[0]->thread_id).folder_id, "a-inbox");
  // The copy reports the page's own earlier message it replaced; the others replaced nothing.
  EXPECT_EQ(results[3]->replaced_ids, std::vector<std::string>{"root"});
  EXPECT_TRUE(results[0]->replaced_ids.empty());
  EXPECT_TRUE(results[2]->replaced_ids.empty());
  expect_store_invariants(raw());

  // The same page one message at a time gives the same rows.
  TempDir other_dir;
  auto other = open_mail_store(other_dir.path() / "mail.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->upsert_account(imap_account("a", "a@example.org")));
  for (const char* f : {"a-inbox", "a-archive"}) ASSERT_TRUE(other->upsert_folder(folder(f, "a", f)));
  std::vector<Result<StoredMessage>> one_by_one;
  for (const auto& m : page) one_by_one.push_back(other->store_message(m));
  EXPECT_EQ(one_by_one[1].error(), results[1].error());
  EXPECT_EQ(one_by_one[3].value().replaced_ids, results[3]->replaced_ids);
  RawDb other_raw(other_dir.path() / "mail.db");
  const std::string columns = "SELECT id, folder_id, is_read, subject FROM messages ORDER BY id";
  EXPECT_EQ(other_raw.rows(columns), raw().rows(columns));
  EXPECT_EQ(other_raw.rows("SELECT message_count, unread_count, folder_id, subject FROM threads"),
            raw().rows("SELECT message_count, unread_count, folder_id, subject FROM threads"));
}

// A folder's counters are counted afresh when the store opens (and after another program
// changed the file). Counting a small folder's unread messages must look at that folder's
// messages, not at every unread message of the file.
TEST_F(Storing, CountingAFolderLooksAtThatFolderAlone) {
  constexpr int kUnreadElsewhere = 3000;
  std::vector<Message> page;
  for (int i = 0; i < kUnreadElsewhere; ++i) page.push_back(message("b" + std::to_string(i), "b", "b-inbox", i));
  for (const auto& result : store().store_messages(page)) ASSERT_TRUE(result) << result.error().message;
  store_ok(message("a1", "a", "a-archive", 1));

  SqlWork work;
  auto reopened = open_mail_store(file_);
  ASSERT_TRUE(reopened) << reopened.error().message;
  const Message next = message("a2", "a", "a-archive", 2);
  const SqlCounts counts = work.measure([&] { ASSERT_TRUE(reopened->store_message(next)); });
  EXPECT_LT(counts.steps, kUnreadElsewhere)
      << "storing a second message into a folder of one took " << counts.steps << " steps with " << kUnreadElsewhere
      << " unread messages in another account's folder";
  EXPECT_EQ(folder_row("a-archive").total_count, 2u);
  EXPECT_EQ(folder_row("a-archive").unread_count, 2u);
  EXPECT_EQ(folder_row("b-inbox").unread_count, static_cast<std::uint32_t>(kUnreadElsewhere));
}

}  // namespace
}  // namespace tidewell::testing
