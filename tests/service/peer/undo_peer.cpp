// A conversation action and its Undo for a Gmail and an Outlook account against the scriptable
// HTTPS peer standing in for the Gmail API and Microsoft Graph: what each asks the server. The
// action takes only the conversation's messages in the folder its row shows it in; the Undo puts
// back just those, from where the action put them, and one that cannot put them back says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "providers/gmail/gmail_provider.h"
#include "providers/outlook/outlook_provider.h"
#include "servers/peers.h"
#include "servers/test_names.h"
#include "service/actions.h"
#include "service/undo_requests.h"
#include "storage/store_fixture.h"

namespace tidewell::service {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;
using testing::from_row;
using testing::undo_of;

FakeResponse json_answer(int status, std::string body) {
  return FakeResponse{status, std::nullopt, {{"Content-Type", "application/json; charset=UTF-8"}}, std::move(body)};
}

// The folders an account's rows show, by role, with the server's answers to every move.
struct ProviderWorld {
  std::string name;
  ProviderType type;
  std::string inbox, archive, trash, label;  // folder ids; label is empty where there are none
  std::function<std::vector<FakeRoute>()> routes;
  std::function<Result<std::shared_ptr<providers::MailProvider>>(const FakeHttps&, const Account&)> provider;
};

std::vector<FakeRoute> gmail_routes() {
  std::vector<FakeRoute> routes{{"POST", "/messages/batchModify", std::nullopt, {json_answer(204, "")}}};
  for (const char* id : {"m1", "m2"}) {
    for (const char* way : {"trash", "untrash"}) {
      routes.push_back({"POST", std::string("/messages/") + id + "/" + way, std::nullopt, {json_answer(200, "{}")}});
    }
  }
  return routes;
}

std::vector<FakeRoute> graph_routes() {
  std::vector<FakeRoute> routes;
  for (const char* id : {"m1", "m2"}) {
    routes.push_back({"POST", std::string("/v1.0/me/messages/") + id + "/move", std::nullopt, {json_answer(201, "{}")}});
  }
  return routes;
}

ProviderWorld gmail_world() {
  const std::string a = "acc_gmail_undo";
  return {"Gmail", ProviderType::Gmail, a + "_inbox", a + "_archive", a + "_trash", a + "_Label_1", gmail_routes,
          [](const FakeHttps& server, const Account& account) -> Result<std::shared_ptr<providers::MailProvider>> {
            gmail::GmailClientOptions options;
            options.api_base = server.url();
            options.http.extra_ca_file = peers::test_ca_file();
            TW_TRY_ASSIGN(auto p, gmail::GmailProvider::create(
                                      account, [] { return Result<std::string>("tok"); }, nullptr, options));
            return std::shared_ptr<providers::MailProvider>(p);
          }};
}

ProviderWorld outlook_world() {
  return {"Outlook", ProviderType::Outlook, "inbox-id", "archive-id", "trash-id", "", graph_routes,
          [](const FakeHttps& server, const Account& account) -> Result<std::shared_ptr<providers::MailProvider>> {
            providers::outlook::GraphSettings settings;
            settings.graph_origin = server.url();
            settings.http.extra_ca_file = peers::test_ca_file();
            TW_TRY_ASSIGN(auto p, providers::outlook::OutlookProvider::create(
                                      account, settings, [] { return Result<std::string>("tok"); }));
            return std::shared_ptr<providers::MailProvider>(p);
          }};
}

// The scope is one path segment: a parameterised test's name holds a "/".
std::string one_segment(std::string scope) {
  std::ranges::replace(scope, '/', '-');
  return scope;
}

class UndoPeer : public ::testing::TestWithParam<ProviderWorld> {
 protected:
  void SetUp() override {
    const ProviderWorld& w = GetParam();
    auto store = open_mail_store(dir_.path() / "mail.db");
    ASSERT_TRUE(store) << store.error().message;
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime_);
    account_ = account_new(w.type == ProviderType::Gmail ? "acc_gmail_undo" : "acc_outlook_undo", "Me",
                           "me@example.com", w.type, OAuthTokenData{});
    ASSERT_TRUE(service_->store().upsert_account(account_));
    const std::pair<std::string, FolderType> folders[] = {{w.inbox, FolderType::Inbox},
                                                          {w.archive, FolderType::Archive},
                                                          {w.trash, FolderType::Trash},
                                                          {w.label, FolderType::Custom}};
    for (const auto& [id, type] : folders) {
      if (id.empty()) continue;
      ASSERT_TRUE(service_->store().upsert_folder(testing::folder(id, account_.id, id, type)));
    }
    server_.set_routes(w.routes());
    auto provider = w.provider(server_, account_);
    ASSERT_TRUE(provider) << provider.error().message;
    service_->register_provider(account_.id, *provider);
  }

  // m1, m2, ... of one conversation, oldest first, in these folders.
  std::string conversation(const std::vector<std::string>& folders) {
    std::string thread;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      Message m = testing::message("m" + std::to_string(i + 1), account_.id, folders[i], static_cast<std::int64_t>(i));
      m.thread_id = "th_undo";
      auto stored = service_->store().store_message(m);
      EXPECT_TRUE(stored) << stored.error().message;
      thread = stored->thread_id;
    }
    return thread;
  }

  // What reached the server since the last call, as "METHOD path body".
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    auto requests = server_.requests();
    for (std::size_t i = seen_; i < requests.size(); ++i) {
      out.push_back(requests[i].method + " " + requests[i].path + " " + requests[i].body);
    }
    seen_ = requests.size();
    return out;
  }

  std::string folder_of(const std::string& id) {
    auto m = service_->store().get_message(id).value();
    return m ? m->folder_id : "(gone)";
  }

  // Acts, expecting success and a record of what moved.
  MovedMessages act(const std::string& thread, const MessageAction& action) {
    auto done = act_on_thread(*service_, thread, action);
    EXPECT_TRUE(done) << done.error().message;
    if (!done || !*done) {
      ADD_FAILURE() << "no record of the move";
      return {};
    }
    return **done;
  }

  testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> runtime_ = runtime::make_runtime();
  std::shared_ptr<MailService> service_;
  FakeHttps server_{one_segment(peers::test_scope())};
  Account account_;
  std::size_t seen_ = 0;
};

// Gmail's request to move m{n} between two labels, or Graph's move of it.
std::string gmail_labels(const std::string& id, const std::string& add, const std::string& remove) {
  auto list = [](const std::string& label) { return label.empty() ? std::string("[]") : "[\"" + label + "\"]"; };
  return "POST /messages/batchModify {\"ids\":[\"" + id + "\"],\"addLabelIds\":" + list(add) +
         ",\"removeLabelIds\":" + list(remove) + "}";
}
std::string graph_move(const std::string& id, const std::string& destination) {
  return "POST /v1.0/me/messages/" + id + "/move {\"destinationId\":\"" + destination + "\"}";
}

// A conversation listed in the Inbox whose first message was archived before: archiving it moves
// the reply alone, and Undo brings back the reply alone.
TEST_P(UndoPeer, UndoPutsBackOnlyWhatTheActionMoved) {
  const ProviderWorld& w = GetParam();
  const std::string thread = conversation({w.archive, w.inbox});
  const MovedMessages moved = act(thread, from_row(kArchiveAction, w.inbox));
  const bool gmail = w.type == ProviderType::Gmail;
  EXPECT_EQ(asked(), std::vector<std::string>{gmail ? gmail_labels("m2", "", "INBOX") : graph_move("m2", w.archive)});
  act(thread, undo_of(moved));
  EXPECT_EQ(asked(), std::vector<std::string>{gmail ? gmail_labels("m2", "INBOX", "") : graph_move("m2", "inbox")});
  EXPECT_EQ(folder_of("m1"), w.archive);
  EXPECT_EQ(folder_of("m2"), w.inbox);
}

// A search row shows the Inbox message of a conversation whose newer reply lies in the Archive:
// Delete takes that message, not the reply, and Undo brings it back to the Inbox.
TEST_P(UndoPeer, ASearchRowActsOnTheMessageItShows) {
  const ProviderWorld& w = GetParam();
  const std::string thread = conversation({w.inbox, w.archive});
  const MovedMessages moved = act(thread, from_row(kTrashAction, w.inbox));
  const bool gmail = w.type == ProviderType::Gmail;
  EXPECT_EQ(asked(), std::vector<std::string>{gmail ? "POST /messages/m1/trash {}" : graph_move("m1", "deleteditems")});
  EXPECT_EQ(folder_of("m1"), w.trash);
  EXPECT_EQ(folder_of("m2"), w.archive);
  act(thread, undo_of(moved));
  if (gmail) {
    EXPECT_EQ(asked(), (std::vector<std::string>{gmail_labels("m1", "INBOX", ""), "POST /messages/m1/untrash {}"}));
  } else {
    EXPECT_EQ(asked(), std::vector<std::string>{graph_move("m1", "inbox")});
  }
  EXPECT_EQ(folder_of("m1"), w.inbox);
  EXPECT_EQ(folder_of("m2"), w.archive);
}

// Gmail files an archived message that keeps a label of the user's under that label. Undo puts
// the Inbox label back and takes off none: not the user's label, which the archive never touched.
TEST_P(UndoPeer, UndoOfAnArchiveTakesOffNoLabelTheUserKept) {
  const ProviderWorld& w = GetParam();
  if (w.label.empty()) GTEST_SKIP() << w.name << " has no labels";
  const std::string thread = conversation({w.inbox});
  const MovedMessages moved = act(thread, from_row(kArchiveAction, w.inbox));
  EXPECT_EQ(asked(), std::vector<std::string>{gmail_labels("m1", "", "INBOX")});
  // What the next sync makes of it: labelled "Projects" and nothing else, so filed there.
  ASSERT_TRUE(service_->store().move_message_row("m1", w.label));
  act(thread, undo_of(moved));
  EXPECT_EQ(asked(), std::vector<std::string>{gmail_labels("m1", "INBOX", "")});
  EXPECT_EQ(folder_of("m1"), w.inbox);
}

// An Undo that cannot put back what the action moved (it has gone on to Deleted since) says so,
// and asks the server nothing.
TEST_P(UndoPeer, AnUndoThatCannotPutBackSaysSo) {
  const ProviderWorld& w = GetParam();
  const std::string thread = conversation({w.inbox, w.inbox});
  const MovedMessages moved = act(thread, from_row(kArchiveAction, w.inbox));
  act(thread, from_row(kTrashAction, w.archive));
  asked();
  auto undone = act_on_thread(*service_, thread, undo_of(moved));
  ASSERT_FALSE(undone) << "reported done";
  EXPECT_EQ(undone.error(),
            make_error(ErrorKind::NotFound, "The messages are no longer in " + w.archive + "; nothing was moved"));
  EXPECT_EQ(asked(), std::vector<std::string>{});
  EXPECT_EQ(folder_of("m1"), w.trash);
  EXPECT_EQ(folder_of("m2"), w.trash);
}

// Outlook moves one message per request, and Gmail trashes one per request: when the server
// takes the first and refuses the second, the store shows the first moved and the second where it
// was, the answer says which, and Undo puts back the one that moved.
TEST_P(UndoPeer, AMoveTheServerTookInPartIsStoredAndToldAsPart) {
  const ProviderWorld& w = GetParam();
  const bool gmail = w.type == ProviderType::Gmail;
  const std::string refusal = R"({"error":{"code":503,"message":"The service is currently unavailable."}})";
  std::vector<FakeRoute> routes = w.routes();
  const std::string second = gmail ? "/messages/m2/trash" : "/v1.0/me/messages/m2/move";
  routes.insert(routes.begin(), FakeRoute{"POST", second, std::nullopt, {json_answer(503, refusal)}});
  server_.set_routes(routes);
  const std::string thread = conversation({w.inbox, w.inbox});
  const std::string word(gmail ? kTrashAction : kArchiveAction);
  const std::string target = gmail ? w.trash : w.archive;
  auto done = act_on_thread(*service_, thread, from_row(word, w.inbox));
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_TRUE(*done);
  const MovedMessages& moved = **done;
  EXPECT_EQ(moved.messages, (std::vector<MessageRef>{MessageRef{"m1", "<m1@example.org>"}}));
  EXPECT_EQ(moved.not_moved, 1u);
  const std::string said = gmail ? "1 of 2 messages could not be moved to " + target +
                                       ": Gmail messages/m2/trash failed: HTTP 503 Service Unavailable - " + refusal
                                 : "1 of 2 messages could not be archived: Outlook messages/m2/move failed: HTTP 503 "
                                   "Service Unavailable - " + refusal;
  EXPECT_EQ(moved.failure, said);
  EXPECT_EQ(asked(), (std::vector<std::string>{gmail ? "POST /messages/m1/trash {}" : graph_move("m1", w.archive),
                                               gmail ? "POST /messages/m2/trash {}" : graph_move("m2", w.archive)}));
  EXPECT_EQ(folder_of("m1"), target);
  EXPECT_EQ(folder_of("m2"), w.inbox);

  const MovedMessages undone = act(thread, undo_of(moved));
  EXPECT_EQ(undone.not_moved, 0u);
  if (gmail) {
    EXPECT_EQ(asked(), (std::vector<std::string>{gmail_labels("m1", "INBOX", ""), "POST /messages/m1/untrash {}"}));
  } else {
    EXPECT_EQ(asked(), std::vector<std::string>{graph_move("m1", "inbox")});
  }
  EXPECT_EQ(folder_of("m1"), w.inbox);
  EXPECT_EQ(folder_of("m2"), w.inbox);
}

// When the request about the second message goes out and is never answered, the first has moved
// and whether the second has cannot be known: the answer names the first and says so of the
// second, which the store leaves where it was until a sync shows where it is.
TEST_P(UndoPeer, AMoveCutOffAfterItsFirstMessageSaysTheRestCannotBeKnown) {
  const ProviderWorld& w = GetParam();
  const bool gmail = w.type == ProviderType::Gmail;
  FakeResponse dropped;
  dropped.drop = true;
  std::vector<FakeRoute> routes = w.routes();
  const std::string second = gmail ? "/messages/m2/trash" : "/v1.0/me/messages/m2/move";
  routes.insert(routes.begin(), FakeRoute{"POST", second, std::nullopt, {dropped}});
  server_.set_routes(routes);
  const std::string thread = conversation({w.inbox, w.inbox});
  auto done = act_on_thread(*service_, thread, from_row(std::string(gmail ? kTrashAction : kArchiveAction), w.inbox));
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_TRUE(*done);
  EXPECT_EQ((*done)->messages, (std::vector<MessageRef>{MessageRef{"m1", "<m1@example.org>"}}));
  EXPECT_EQ((*done)->not_moved, 1u);
  EXPECT_EQ((*done)->failure,
            std::string("1 of 2 messages may not have been ") + (gmail ? "moved to " + w.trash : "archived") +
                ": the server did not answer, so it cannot be known whether they were. The next sync shows what it "
                "holds.");
  EXPECT_EQ(folder_of("m1"), gmail ? w.trash : w.archive);
  EXPECT_EQ(folder_of("m2"), w.inbox);
}

// Outlook marks and deletes one message per request too: a mark or a deletion the server took
// for the first message and refused for the second fails in words that say how many were not
// changed, once the store shows the first changed and the second as it was.
TEST_P(UndoPeer, MarksAndDeletionsTheServerTookInPartAreStoredAndToldAsPart) {
  const ProviderWorld& w = GetParam();
  if (w.type != ProviderType::Outlook) GTEST_SKIP() << w.name << " marks by one label change for all";
  const std::string refusal = R"({"error":{"code":"ServiceUnavailable","message":"Try again later."}})";
  std::vector<FakeRoute> routes = w.routes();
  for (const char* method : {"PATCH", "DELETE"}) {
    routes.push_back({method, "/v1.0/me/messages/m1", std::nullopt, {json_answer(200, "{}")}});
    routes.push_back({method, "/v1.0/me/messages/m2", std::nullopt, {json_answer(503, refusal)}});
  }
  server_.set_routes(routes);
  const std::string thread = conversation({w.trash, w.trash});
  MessageAction flag;
  flag.is_flagged = true;
  auto flagged = act_on_thread(*service_, thread, flag);
  ASSERT_FALSE(flagged) << "reported done";
  EXPECT_EQ(flagged.error(),
            make_error(ErrorKind::Network, "1 of 2 messages could not be flagged: Outlook messages/m2 failed: HTTP 503 "
                                           "Service Unavailable - " + refusal));
  EXPECT_TRUE(service_->store().get_message("m1").value()->is_flagged);
  EXPECT_FALSE(service_->store().get_message("m2").value()->is_flagged);

  auto deleted = act_on_thread(*service_, thread, from_row(kPermanentDeleteAction, w.trash));
  ASSERT_FALSE(deleted) << "reported done";
  EXPECT_EQ(deleted.error(),
            make_error(ErrorKind::Network, "1 of 2 messages could not be deleted: Outlook messages/m2 failed: HTTP 503 "
                                           "Service Unavailable - " + refusal));
  EXPECT_EQ(folder_of("m1"), "(gone)");
  EXPECT_EQ(folder_of("m2"), w.trash);
}

// Gmail keeps INBOX on a message in Trash: archiving it from there takes INBOX off before the
// untrash, so it lands in the Archive, not back in the Inbox; Undo puts it back in Trash.
TEST_P(UndoPeer, GmailArchiveFromTrashEndsInTheArchiveOnly) {
  const ProviderWorld& w = GetParam();
  if (w.type != ProviderType::Gmail) GTEST_SKIP() << w.name << " moves into the folder it is told";
  const std::string thread = conversation({w.trash});
  const MovedMessages moved = act(thread, from_row(kArchiveAction, w.trash));
  EXPECT_EQ(asked(), (std::vector<std::string>{gmail_labels("m1", "", "INBOX"), "POST /messages/m1/untrash {}"}));
  EXPECT_EQ(folder_of("m1"), w.archive);
  act(thread, undo_of(moved));
  EXPECT_EQ(asked(), std::vector<std::string>{"POST /messages/m1/trash {}"});
  EXPECT_EQ(folder_of("m1"), w.trash);
}

// A move whose request reaches the server and is never answered may have been made there: the
// words say it cannot be known, and the store keeps the message where it was until a sync shows
// what the server holds.
TEST_P(UndoPeer, AMoveThatGotNoAnswerSaysItCannotBeKnown) {
  const ProviderWorld& w = GetParam();
  const bool gmail = w.type == ProviderType::Gmail;
  FakeResponse dropped;
  dropped.drop = true;  // the request has been read whole; no answer comes, also when sent again
  server_.set_routes({{"POST", gmail ? "/messages/batchModify" : "/v1.0/me/messages/m1/move", std::nullopt,
                       {dropped, dropped}}});
  const std::string thread = conversation({w.inbox});
  auto done = act_on_thread(*service_, thread, from_row(kArchiveAction, w.inbox));
  ASSERT_FALSE(done) << "reported done";
  EXPECT_EQ(done.error(), make_error(ErrorKind::Network, std::string(kActionUnanswered)));
  EXPECT_FALSE(asked().empty());
  EXPECT_EQ(folder_of("m1"), w.inbox);
}

INSTANTIATE_TEST_SUITE_P(Providers, UndoPeer, ::testing::Values(gmail_world(), outlook_world()),
                         [](const ::testing::TestParamInfo<ProviderWorld>& info) { return info.param.name; });

}  // namespace
}  // namespace tidewell::service
