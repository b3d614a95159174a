#include "service/actions.h"

#include <gtest/gtest.h>

#include "search/search.h"
#include "service/mail_service_fixture.h"
#include "service/undo_requests.h"

namespace tidewell::service {
namespace {

using testing::kBase;
using testing::message;
using testing::RecordingProvider;
using testing::from_row;
using testing::undo_of;
using Call = RecordingProvider::Call;

template <typename T>
std::string error_text(const Result<T>& result) {
  return result ? "" : mail_error_user_text(result.error());
}

// One account with an Inbox and a Trash (no Archive folder until something is archived), and a
// conversation of two messages in the Inbox or the Trash.
class ThreadActions : public testing::MailServiceTest {
 protected:
  void SetUp() override {
    MailServiceTest::SetUp();
    provider_ = add_account("acc", "me@example.org");
    add_folder("acc_inbox", "acc", FolderType::Inbox);
    add_folder("acc_trash", "acc", FolderType::Trash);
    // Whatever the server is asked to move, the store must already hold the target by then.
    provider_->on_call = [this](const Call& call) {
      if (call.operation != "move_messages") return;
      auto target = service_->store().get_folder(call.target_id);
      ASSERT_TRUE(target && *target) << "target " << call.target_id << " not stored before the move";
      EXPECT_EQ((*target)->account_id, "acc");
    };
  }

  std::string conversation_in(const std::string& folder_id) {
    Message first = message("m1", "acc", folder_id, 1);
    first.thread_id = "th_1";
    Message second = message("m2", "acc", folder_id, 2);
    second.thread_id = "th_1";
    put(first);
    return put(second);
  }

  std::string folder_of(const std::string& id) { return stored(id).folder_id; }

  std::shared_ptr<RecordingProvider> provider_;
};

TEST_F(ThreadActions, ActionWords) {
  struct Case {
    std::string action;
    std::string thread_folder;
    std::string error;            // the page's text; empty for success
    std::vector<Call> calls;      // what the server is asked
    std::string folder_after;     // where m1 and m2 lie after; empty when deleted
  };
  const std::vector<std::string> both = {"m1", "m2"};
  const Case cases[] = {
      {"archive", "acc_inbox", "", {{"move_messages", both, "acc_inbox", "acc_archive", {}, {}}}, "acc_archive"},
      {"trash", "acc_inbox", "", {{"move_messages", both, "acc_inbox", "acc_trash", {}, {}}}, "acc_trash"},
      {"delete", "acc_inbox", "", {{"move_messages", both, "acc_inbox", "acc_trash", {}, {}}}, "acc_trash"},
      {"trash", "acc_trash", "", {}, "acc_trash"},
      {"permanent_delete", "acc_inbox", "Only messages in Deleted can be deleted permanently", {}, "acc_inbox"},
      {"permanent_delete", "acc_trash", "", {{"delete_messages", both, "acc_trash", "", {}, {}}}, ""},
      {"Archive", "acc_inbox", "Unknown action Archive", {}, "acc_inbox"},
      {" trash", "acc_inbox", "Unknown action  trash", {}, "acc_inbox"},
      {"", "acc_inbox", "Unknown action ", {}, "acc_inbox"},
      {"move", "acc_inbox", "Unknown action move", {}, "acc_inbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("action '" + c.action + "' in " + c.thread_folder);
    TearDown();
    start_over();
    SetUp();
    const std::string thread = conversation_in(c.thread_folder);
    MessageAction action;
    action.action = c.action;
    // A folder id beside an action word is not looked at.
    action.target_folder_id = "acc_inbox";
    EXPECT_EQ(error_text(act_on_thread(*service_, thread, action)), c.error);
    EXPECT_EQ(provider_->calls(), c.calls);
    for (const char* id : {"m1", "m2"}) {
      auto row = service_->store().get_message(id);
      ASSERT_TRUE(row);
      auto indexed = service_->search_index().document(id);
      if (c.folder_after.empty()) {
        EXPECT_FALSE(*row) << id;
        EXPECT_FALSE(indexed) << id;
      } else {
        ASSERT_TRUE(*row);
        EXPECT_EQ((*row)->folder_id, c.folder_after);
        ASSERT_TRUE(indexed);
        EXPECT_EQ(indexed->folder_id, c.folder_after);
      }
    }
    auto summary = service_->store().get_thread(thread);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->has_value(), !c.folder_after.empty());
    EXPECT_TRUE(take_events().empty()) << "moves and deletions publish nothing";
  }
}

TEST_F(ThreadActions, TheArchiveFolderIsStoredBeforeTheServerMoves) {
  const std::string thread = conversation_in("acc_inbox");
  ASSERT_FALSE(service_->store().get_folder("acc_archive").value());
  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{"archive", {}, {}, {}}));
  auto archive = service_->store().get_folder("acc_archive").value();
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->folder_type, FolderType::Archive);
  EXPECT_EQ(archive->total_count, 2u);

  // Undo: the conversation is now listed under the archive, so its messages there move back.
  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{{}, {}, {}, "acc_inbox"}));
  EXPECT_EQ(provider_->calls().back(), (Call{"move_messages", {"m1", "m2"}, "acc_archive", "acc_inbox", {}, {}}));
  EXPECT_EQ(folder_of("m1"), "acc_inbox");
  EXPECT_EQ(service_->search_index().document("m2")->folder_id, "acc_inbox");
}

// A conversation of the user's messages spread over folders, as the list shows it; `spread`
// gives each message's folder, oldest first.
class SpreadConversation : public ThreadActions {
 protected:
  void SetUp() override {
    ThreadActions::SetUp();
    add_folder("acc_archive", "acc", FolderType::Archive);
    add_folder("acc_Label_1", "acc", FolderType::Custom);
  }
  std::string spread(const std::vector<std::string>& folders) {
    std::string thread;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      Message m = message("m" + std::to_string(i + 1), "acc", folders[i], static_cast<std::int64_t>(i + 1));
      m.thread_id = "th_1";
      thread = put(m);
    }
    return thread;
  }
  std::vector<std::string> folders() {
    std::vector<std::string> out;
    for (const char* id : {"m1", "m2", "m3"}) {
      auto m = service_->store().get_message(id).value();
      if (m) out.push_back(m->folder_id);
    }
    return out;
  }
};

// The action takes the conversation's messages in the folder its row shows it in, a search row's
// hit included, and answers with what moved; its Undo puts back exactly those, from where the
// action put them, and nothing the conversation had there before.
TEST_F(SpreadConversation, AnActionAndItsUndoMoveExactlyWhatTheRowShows) {
  struct Case {
    std::string what;
    std::vector<std::string> spread;   // m1, m2, ... oldest first
    std::string_view action;
    std::string row_folder;
    std::vector<std::string> moved;    // ids the action moved
    std::string target;
    std::vector<std::string> after;    // folders of m1, m2, ... after the action
  };
  const Case cases[] = {
      {"listed in the Inbox, its first message archived before", {"acc_archive", "acc_inbox"}, kArchiveAction,
       "acc_inbox", {"m2"}, "acc_archive", {"acc_archive", "acc_archive"}},
      {"a search hit in the Inbox, the newer reply in the Archive", {"acc_inbox", "acc_archive"}, kTrashAction,
       "acc_inbox", {"m1"}, "acc_trash", {"acc_trash", "acc_archive"}},
      {"a search hit in the Archive of a conversation listed in the Inbox", {"acc_archive", "acc_archive", "acc_inbox"},
       kTrashAction, "acc_archive", {"m1", "m2"}, "acc_trash", {"acc_trash", "acc_trash", "acc_inbox"}},
      {"a row of the Archive archived again", {"acc_archive", "acc_inbox"}, kArchiveAction, "acc_archive", {},
       "acc_archive", {"acc_archive", "acc_inbox"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    start_over();
    SetUp();
    const std::string thread = spread(c.spread);
    auto done = act_on_thread(*service_, thread, from_row(c.action, c.row_folder));
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_TRUE(*done) << "a move answers with what it moved";
    std::vector<std::string> moved_ids;
    for (const MessageRef& m : (*done)->messages) moved_ids.push_back(m.id);
    EXPECT_EQ(moved_ids, c.moved);
    EXPECT_EQ((*done)->from_folder_id, c.row_folder);
    EXPECT_EQ((*done)->to_folder_id, c.target);
    EXPECT_EQ(folders(), c.after);
    if (c.moved.empty()) {
      EXPECT_TRUE(provider_->calls().empty());
    } else {
      EXPECT_EQ(provider_->calls(), (std::vector<Call>{{"move_messages", c.moved, c.row_folder, c.target, {}, {}}}));
    }

    auto undone = act_on_thread(*service_, thread, undo_of(**done));
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(folders(), c.spread) << "Undo puts back exactly what moved";
    if (!c.moved.empty()) {
      EXPECT_EQ(provider_->calls().back(), (Call{"move_messages", c.moved, c.target, c.row_folder, {}, {}}));
    }
  }
}

// Undo finds what the action moved where the action put it: also under a new id that a sync
// stored it as (same Message-ID), and, when the action archived it, under the label Gmail files
// it by; the server is told it comes from where the action put it, so no label the action did
// not take off comes off. One that is no longer there fails the Undo before anything moves.
TEST_F(SpreadConversation, UndoFindsWhatMovedOrSaysWhyNot) {
  const std::string thread = spread({"acc_inbox", "acc_inbox"});
  auto archived = act_on_thread(*service_, thread, from_row(kArchiveAction, "acc_inbox"));
  ASSERT_TRUE(archived && *archived);
  // A sync stored m2 anew under the id the server gives it in the Archive, and filed m1 under
  // the label it kept.
  ASSERT_TRUE(service_->store().delete_message_row("m2"));
  Message again = message("m2", "acc", "acc_archive", 2);
  again.id = "m2-archived";
  again.thread_id = "th_1";
  put(again);
  ASSERT_TRUE(service_->store().move_message_row("m1", "acc_Label_1"));
  provider_->clear_calls();

  auto undone = act_on_thread(*service_, thread, undo_of(**archived));
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(provider_->calls(),
            (std::vector<Call>{{"move_messages", {"m1", "m2-archived"}, "acc_archive", "acc_inbox", {}, {}}}));
  EXPECT_EQ(folder_of("m1"), "acc_inbox");
  EXPECT_EQ(folder_of("m2-archived"), "acc_inbox");

  // Archived again, then moved on to Deleted before the first Undo was asked for: nothing of it
  // is in the Archive any more, and the Undo says so instead of reporting success.
  auto second = act_on_thread(*service_, thread, from_row(kArchiveAction, "acc_inbox"));
  ASSERT_TRUE(second && *second);
  ASSERT_TRUE(act_on_thread(*service_, thread, from_row(kTrashAction, "acc_archive")));
  provider_->clear_calls();
  EXPECT_EQ(error_text(act_on_thread(*service_, thread, undo_of(**second))),
            "The messages are no longer in acc_archive; nothing was moved");
  MovedMessages one = **second;
  one.messages.resize(1);
  EXPECT_EQ(error_text(act_on_thread(*service_, thread, undo_of(one))),
            "The message is no longer in acc_archive; nothing was moved");
  // One of two put back by another way: the other still is where the action put it.
  ASSERT_TRUE(service_->store().move_message_row("m1", "acc_archive"));
  EXPECT_EQ(error_text(act_on_thread(*service_, thread, undo_of(**second))),
            "1 of the 2 messages is no longer in acc_archive; nothing was moved");
  EXPECT_TRUE(provider_->calls().empty());
  EXPECT_EQ(folder_of("m1"), "acc_archive");
}

// The indexed folder follows a move, so a search by folder and a later permanent deletion (which
// reads the conversation's folder) see where the messages are.
TEST_F(ThreadActions, AMoveIsWhatSearchAndTheNextActionSee) {
  const std::string thread = conversation_in("acc_inbox");
  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{"trash", {}, {}, {}}));
  auto hits = run_search(service_->search_index(), "folder:acc_trash", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].folder_id, "acc_trash");
  EXPECT_TRUE(run_search(service_->search_index(), "folder:acc_inbox", 10).empty());

  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{"permanent_delete", {}, {}, {}}));
  EXPECT_FALSE(service_->store().get_thread(thread).value());
  EXPECT_EQ(service_->search_index().document_count(), 0u);
}

TEST_F(ThreadActions, MoveTargetsBelongToTheConversationsAccount) {
  add_account("other", "other@example.org");
  add_folder("other_inbox", "other", FolderType::Inbox);
  const std::string thread = conversation_in("acc_inbox");
  const std::pair<std::string, std::string> refused[] = {
      {"other_inbox", "folder other_inbox"},
      {"nowhere", "folder nowhere"},
  };
  for (const auto& [target, text] : refused) {
    EXPECT_EQ(error_text(act_on_thread(*service_, thread, MessageAction{{}, {}, {}, target})), text);
  }
  // The bare words name the account's own folders of that kind.
  ASSERT_TRUE(act_on_thread(*service_, thread, MessageAction{{}, {}, {}, "trash"}));
  EXPECT_EQ(folder_of("m1"), "acc_trash");
  ASSERT_EQ(provider_->calls().size(), 1u);
}

TEST_F(ThreadActions, AServerRefusalChangesNothingLocally) {
  const std::string thread = conversation_in("acc_trash");
  const auto before = testing::snapshot(*raw_);
  provider_->change_error = make_error(ErrorKind::Network, "connection reset");
  for (const char* word : {"archive", "permanent_delete"}) {
    EXPECT_EQ(error_text(act_on_thread(*service_, thread, MessageAction{word, {}, {}, {}})), "connection reset");
  }
  EXPECT_EQ(error_text(act_on_thread(*service_, thread, MessageAction{{}, true, {}, {}})), "connection reset");
  // The archive placeholder is the one row that may appear: it was stored before the server
  // was asked.
  auto after = testing::snapshot(*raw_);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t table = 0; table < after.size(); ++table) {
    if (table == 1) continue;
    EXPECT_EQ(after[table], before[table]) << "table " << table;
  }
  EXPECT_TRUE(service_->search_index().document("m1")->is_unread);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(ThreadActions, WhatNeedsNoServer) {
  EXPECT_EQ(error_text(act_on_thread(*service_, "th_missing", MessageAction{})), "thread th_missing");
  // No messages: nothing to do and no provider needed, but an unknown word is still refused.
  service_->unregister_provider("acc");
  EXPECT_TRUE(act_on_messages(*service_, {}, "acc_inbox", MessageAction{"archive", true, true, {}}));
  EXPECT_EQ(error_text(act_on_messages(*service_, {}, "acc_inbox", MessageAction{"Trash", {}, {}, {}})),
            "Unknown action Trash");
  // With messages, even an empty request needs the account's provider.
  const std::string thread = conversation_in("acc_inbox");
  EXPECT_EQ(error_text(act_on_thread(*service_, thread, MessageAction{})), "This account is not connected");
}

TEST_F(ThreadActions, FlagChangesGoOutPerFolderInByteOrder) {
  // Byte order puts upper case first, a prefix before its extensions and UTF-8 after ASCII.
  const std::string upper = "acc_X", lower = "acc_x", longer = "acc_x2", accented = "acc_\xc3\xa9t\xc3\xa9";
  for (const auto& id : {upper, lower, longer, accented}) add_folder(id, "acc", FolderType::Custom);
  auto in = [](const std::string& id, const std::string& folder, int minute, bool read, bool flagged) {
    Message m = message(id, "acc", folder, minute);
    m.thread_id = "th_f";
    m.is_read = read;
    m.is_flagged = flagged;
    return m;
  };
  for (const Message& m : {in("m1", longer, 1, false, false), in("m2", accented, 2, true, true),
                           in("m3", lower, 3, true, false), in("m4", upper, 4, false, false),
                           in("m5", lower, 5, false, false), in("m6", accented, 6, false, true)}) {
    put(m);
  }

  ASSERT_TRUE(act_on_thread(*service_, "th_f", MessageAction{{}, true, true, {}}));
  // m2 is already read and flagged; m3 only needs its flag.
  const std::vector<Call> marked = {
      {"update_flags", {"m4"}, upper, "", true, true},
      {"update_flags", {"m3", "m5"}, lower, "", true, true},
      {"update_flags", {"m1"}, longer, "", true, true},
      {"update_flags", {"m6"}, accented, "", true, true},
  };
  EXPECT_EQ(provider_->calls(), marked);
  std::vector<MailEvent> expected_events;
  for (const char* id : {"m4", "m3", "m5", "m1", "m6"}) expected_events.push_back(FlagsChangedEvent{"acc", id, true});
  EXPECT_EQ(take_events(), expected_events);
  for (const char* id : {"m1", "m2", "m3", "m4", "m5", "m6"}) {
    EXPECT_TRUE(stored(id).is_read && stored(id).is_flagged) << id;
    auto indexed = service_->search_index().document(id);
    EXPECT_TRUE(!indexed->is_unread && indexed->is_flagged) << id;
  }

  // Flagging alone announces nothing; marking unread announces each changed message.
  ASSERT_TRUE(act_on_thread(*service_, "th_f", MessageAction{{}, {}, false, {}}));
  EXPECT_EQ(provider_->calls().size(), 8u);
  EXPECT_EQ(provider_->calls()[4], (Call{"update_flags", {"m4"}, upper, "", std::nullopt, false}));
  EXPECT_TRUE(take_events().empty());
  ASSERT_TRUE(act_on_thread(*service_, "th_f", MessageAction{{}, false, {}, {}}));
  EXPECT_EQ(take_events().size(), 6u);
  EXPECT_FALSE(service_->search_index().document("m2")->is_flagged);
  EXPECT_TRUE(service_->search_index().document("m2")->is_unread);

  // Nothing differs: no call at all.
  const auto calls = provider_->calls().size();
  ASSERT_TRUE(act_on_thread(*service_, "th_f", MessageAction{{}, false, false, {}}));
  EXPECT_EQ(provider_->calls().size(), calls);
}

// Marking a conversation that holds a reply kept in Sent reaches the reply too; the conversation
// stays in the inbox all the same.
TEST_F(ThreadActions, MarkingAConversationKeepsItInItsFolder) {
  add_folder("acc_sent", "acc", FolderType::Sent);
  const std::string thread = put(message("asked", "acc", "acc_inbox", 1));
  Message reply = message("answered", "acc", "acc_sent", 2);
  reply.in_reply_to = "<asked@example.org>";
  reply.is_read = true;
  ASSERT_EQ(put(reply), thread);

  for (const MessageAction& action : {MessageAction{{}, false, {}, {}}, MessageAction{{}, {}, true, {}},
                                      MessageAction{{}, true, false, {}}}) {
    ASSERT_TRUE(act_on_thread(*service_, thread, action));
    auto inbox = service_->store().list_threads("acc_inbox", "acc", 50, 0);
    ASSERT_TRUE(inbox);
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ(inbox->front().id, thread);
    auto all = service_->all_inboxes_threads(50);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
  }
  // Unread reaches the reply alone (the question is unread already); the others both folders.
  EXPECT_EQ(provider_->calls().size(), 5u);
}

// Marking or moving a conversation with large attachments reads what the server and the store
// need (ids, folders, marks), never the attachments' contents: SQLite's peak allocation, where a
// column read out of the file is assembled whole, stays far below the size of one of them.
TEST_F(ThreadActions, ActingOnAConversationLeavesAttachmentContentInTheFile) {
  constexpr std::size_t kContentBytes = 4u << 20;
  const std::string content(kContentBytes * 4 / 3, 'A');
  std::string thread;
  for (int i = 0; i < 3; ++i) {
    Message m = message("big" + std::to_string(i), "acc", "acc_inbox", i);
    m.thread_id = "th_big";
    m.has_attachments = true;
    m.attachments = {Attachment{"att_" + std::to_string(i), m.id, "scan.tiff", "image/tiff", kContentBytes,
                                std::nullopt, content}};
    thread = put(m);
  }
  const MessageAction actions[] = {MessageAction{{}, true, {}, {}}, MessageAction{{}, {}, true, {}},
                                   MessageAction{std::string(kArchiveAction), {}, {}, {}}};
  for (const MessageAction& action : actions) {
    const sqlite3_int64 before = sqlite3_memory_used();
    sqlite3_memory_highwater(/*resetFlag=*/1);
    ASSERT_TRUE(act_on_thread(*service_, thread, action));
    const sqlite3_int64 peak = sqlite3_memory_highwater(/*resetFlag=*/0);
    EXPECT_LT(peak - before, static_cast<sqlite3_int64>(content.size() / 2))
        << "acting on the conversation took " << (peak - before) << " bytes of SQLite memory at its peak";
  }
  for (int i = 0; i < 3; ++i) {
    const Message m = stored("big" + std::to_string(i));
    EXPECT_TRUE(m.is_read);
    EXPECT_TRUE(m.is_flagged);
    EXPECT_EQ(m.folder_id, "acc_archive");
  }
  EXPECT_EQ(service_->store().get_attachment("att_2").value()->data_base64, content);
}

}  // namespace
}  // namespace tidewell::service
