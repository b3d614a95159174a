// Random sequences of conversation actions for a Gmail and an Outlook account against the HTTPS
// peer standing in for the Gmail API and Microsoft Graph: archive, trash, delete for good, move,
// flag and read, from a list row or a search row in any folder (Trash and Archive included), each
// followed by its Undo or not, with a failure put on the first request about a random message of
// some of them (429, 503, a connection dropped after the request was read).
//
// The mailbox is a model of the test's own, built only from the requests the peer recorded and
// what it answered to each: a request answered with success is carried out, any other is not.
// After every step:
//   - the store holds what the model holds: the same messages, in the same folders, with the
//     same read and flag marks, and every folder's counts are those of its messages;
//   - the answer says what the model says happened: all of it (success, and a move names exactly
//     the messages it moved), nothing (a failure, or a move that names no message and counts none
//     left), part of it (a move that names those it moved and counts the rest with words "n of
//     m", or a failure of marks or deletions with such words), or that it cannot be known (a
//     request that went out and was never answered: words that say it may have been done).
// A Gmail message that keeps its Inbox label in Trash ends, once moved out anywhere but the
// Inbox, in that folder only. A fault fails the test and sets the store to what the server holds
// (as the next sync would), so that the sequence goes on to find what follows.
//
// TIDEWELL_ACTION_MODEL_SEQUENCES, _STEPS and _SEED set the run (by default a few short sequences
// of a fixed seed); every fault is printed with the sequence's seed and the steps that led to it.
//
// A second kind of sequence, further down, has the user send mail too, whose copy the server
// files in Sent a few steps later, while the user acts on the copy Tidewell keeps meanwhile.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "providers/gmail/gmail_provider.h"
#include "providers/outlook/outlook_provider.h"
#include "servers/gmail_answers.h"
#include "servers/graph_answers.h"
#include "servers/peers.h"
#include "servers/test_names.h"
#include "service/actions.h"
#include "service/send.h"
#include "service/sync.h"
#include "service/undo_requests.h"
#include "storage/store_fixture.h"
#include "util/base64.h"
#include "util/time.h"

namespace tidewell::service {
namespace {

using peers::FakeHttps;
using peers::FakeResponse;
using peers::FakeRoute;
using peers::RecordedRequest;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

FakeResponse json_answer(int status, std::string body) {
  return FakeResponse{status, std::nullopt, {{"Content-Type", "application/json; charset=UTF-8"}}, std::move(body)};
}

enum class Place { Inbox, Archive, Trash, Custom, Sent };
// Where the conversation actions take mail; Sent is the server's to fill.
constexpr Place kPlaces[] = {Place::Inbox, Place::Archive, Place::Trash, Place::Custom};

const char* place_name(Place p) {
  switch (p) {
    case Place::Inbox: return "inbox";
    case Place::Archive: return "archive";
    case Place::Trash: return "trash";
    case Place::Custom: return "custom";
    case Place::Sent: return "sent";
  }
  return "?";
}

// A message as the server holds it. Gmail keeps labels (its folder follows from them), Graph a
// folder.
struct ServerMessage {
  std::set<std::string> labels;
  Place folder = Place::Inbox;
  bool read = false;
  bool flagged = false;
};
using Mailbox = std::map<std::string, ServerMessage>;  // by id; a deleted message is gone

enum class Fault { None, Throttled, Unavailable, Dropped };

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::None: return "";
    case Fault::Throttled: return "429";
    case Fault::Unavailable: return "503";
    case Fault::Dropped: return "dropped";
  }
  return "?";
}

// The strings of a JSON array member `"key":[...]` of a flat body the providers write.
std::vector<std::string> string_list(const std::string& body, const std::string& key) {
  std::vector<std::string> out;
  std::size_t at = body.find("\"" + key + "\":[");
  if (at == std::string::npos) return out;
  at = body.find('[', at) + 1;
  const std::size_t end = body.find(']', at);
  while (true) {
    const std::size_t open = body.find('"', at);
    if (open == std::string::npos || open > end) break;
    const std::size_t close = body.find('"', open + 1);
    out.push_back(body.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out;
}

// The string member `"key":"..."` of a flat body the providers write; empty when it has none.
std::string string_member(const std::string& body, const std::string& key) {
  const std::string opening = "\"" + key + "\":\"";
  const std::size_t at = body.find(opening);
  if (at == std::string::npos) return "";
  const std::size_t start = at + opening.size();
  const std::size_t end = body.find('"', start);
  return end == std::string::npos ? "" : body.substr(start, end - start);
}

// What one provider's server is: its folders, the answers it gives, and what a request it
// answered with success does to the mailbox.
struct World {
  std::string name;
  ProviderType type;
  std::string account_id;
  std::map<Place, std::string> folder_ids;
  // The server's message for a message first placed in `place`; `rng` picks among the ways it
  // can be held there.
  std::function<ServerMessage(Place, std::mt19937_64&)> initial;
  std::function<Place(const ServerMessage&)> place;
  // The routes that answer every request about these messages with success.
  std::function<std::vector<FakeRoute>(const std::vector<std::string>&)> routes;
  // The method, path and (when not empty) quoted id in the body of the requests about `id`.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string&)> requests_about;
  std::function<void(const RecordedRequest&, Mailbox&)> carry_out;
  std::function<std::shared_ptr<providers::MailProvider>(const FakeHttps&, const Account&)> provider;
};

net::RetryPolicy no_real_waits() {
  net::RetryPolicy retry;
  retry.wait = [](std::chrono::milliseconds) {};
  return retry;
}

World gmail_world() {
  World w;
  w.name = "Gmail";
  w.type = ProviderType::Gmail;
  w.account_id = "acc_gmail_model";
  w.folder_ids = {{Place::Inbox, w.account_id + "_inbox"},
                  {Place::Archive, w.account_id + "_archive"},
                  {Place::Trash, w.account_id + "_trash"},
                  {Place::Custom, w.account_id + "_Label_1"},
                  {Place::Sent, w.account_id + "_sent"}};
  w.initial = [](Place p, std::mt19937_64& rng) {
    ServerMessage m;
    if (p == Place::Inbox) m.labels = {"INBOX"};
    if (p == Place::Custom) m.labels = {"Label_1"};
    // A message trashed from the Inbox keeps its INBOX label in Trash.
    if (p == Place::Trash)
      m.labels = rng() % 2 ? std::set<std::string>{"TRASH", "INBOX"} : std::set<std::string>{"TRASH"};
    m.labels.insert("UNREAD");
    return m;
  };
  w.place = [](const ServerMessage& m) {
    if (m.labels.contains("TRASH")) return Place::Trash;
    if (m.labels.contains("INBOX")) return Place::Inbox;
    if (m.labels.contains("SENT")) return Place::Sent;
    if (m.labels.contains("Label_1")) return Place::Custom;
    return Place::Archive;
  };
  w.routes = [](const std::vector<std::string>& ids) {
    std::vector<FakeRoute> routes{
        {"POST", "/messages/batchModify", std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}}};
    for (const std::string& id : ids) {
      for (const char* way : {"trash", "untrash"}) {
        routes.push_back({"POST",
                          "/messages/" + id + "/" + way,
                          std::nullopt,
                          {json_answer(200, R"({"id":")" + id + R"(","threadId":"t","labelIds":[]})")}});
      }
    }
    return routes;
  };
  w.requests_about = [](const std::string& id) {
    return std::vector<std::pair<std::string, std::string>>{{"POST /messages/batchModify", "\"" + id + "\""},
                                                            {"POST /messages/" + id + "/trash", ""},
                                                            {"POST /messages/" + id + "/untrash", ""}};
  };
  w.carry_out = [](const RecordedRequest& r, Mailbox& box) {
    if (r.path == "/messages/batchModify") {
      for (const std::string& id : string_list(r.body, "ids")) {
        if (!box.contains(id)) continue;
        for (const std::string& l : string_list(r.body, "removeLabelIds")) box[id].labels.erase(l);
        for (const std::string& l : string_list(r.body, "addLabelIds")) box[id].labels.insert(l);
      }
      return;
    }
    for (auto& [id, m] : box) {
      if (r.path == "/messages/" + id + "/trash") m.labels.insert("TRASH");
      if (r.path == "/messages/" + id + "/untrash") m.labels.erase("TRASH");
    }
  };
  w.provider = [](const FakeHttps& server, const Account& account) -> std::shared_ptr<providers::MailProvider> {
    gmail::GmailClientOptions options;
    options.api_base = server.url();
    options.http.extra_ca_file = peers::test_ca_file();
    options.retry = no_real_waits();
    auto p = gmail::GmailProvider::create(
        account, [] { return Result<std::string>("tok"); }, nullptr, options);
    if (!p) throw std::runtime_error(p.error().message);
    return *p;
  };
  return w;
}

World outlook_world() {
  World w;
  w.name = "Outlook";
  w.type = ProviderType::Outlook;
  w.account_id = "acc_outlook_model";
  w.folder_ids = {{Place::Inbox, "inbox-id"},
                  {Place::Archive, "archive-id"},
                  {Place::Trash, "trash-id"},
                  {Place::Custom, "custom-id"},
                  {Place::Sent, "sent-id"}};
  w.initial = [](Place p, std::mt19937_64&) {
    ServerMessage m;
    m.folder = p;
    return m;
  };
  w.place = [](const ServerMessage& m) { return m.folder; };
  w.routes = [](const std::vector<std::string>& ids) {
    std::vector<FakeRoute> routes;
    for (const std::string& id : ids) {
      const std::string path = "/v1.0/me/messages/" + id;
      const std::string resource = R"({"id":")" + id + R"(","parentFolderId":"f"})";
      routes.push_back({"POST", path + "/move", std::nullopt, {json_answer(201, resource)}});
      routes.push_back({"PATCH", path, std::nullopt, {json_answer(200, resource)}});
      routes.push_back({"DELETE", path, std::nullopt, {FakeResponse{204, std::nullopt, {}, ""}}});
    }
    return routes;
  };
  w.requests_about = [](const std::string& id) {
    const std::string path = "/v1.0/me/messages/" + id;
    return std::vector<std::pair<std::string, std::string>>{
        {"POST " + path + "/move", ""}, {"PATCH " + path, ""}, {"DELETE " + path, ""}};
  };
  w.carry_out = [](const RecordedRequest& r, Mailbox& box) {
    for (auto it = box.begin(); it != box.end(); ++it) {
      const std::string path = "/v1.0/me/messages/" + it->first;
      // Graph's deletion takes a message to Deleted Items, and out of the mailbox from there.
      if (r.method == "DELETE" && r.path == path) {
        if (it->second.folder == Place::Trash) {
          box.erase(it);
        } else {
          it->second.folder = Place::Trash;
        }
        return;
      }
      if (r.method == "PATCH" && r.path == path) {
        if (r.body.find("\"isRead\":true") != std::string::npos) it->second.read = true;
        if (r.body.find("\"isRead\":false") != std::string::npos) it->second.read = false;
        if (r.body.find("\"flagStatus\":\"flagged\"") != std::string::npos) it->second.flagged = true;
        if (r.body.find("\"flagStatus\":\"notFlagged\"") != std::string::npos) it->second.flagged = false;
      }
      if (r.method == "POST" && r.path == path + "/move") {
        // Graph takes a folder's id or its well-known name as the destination.
        const std::map<std::string, Place> destinations = {
            {"inbox", Place::Inbox},       {"inbox-id", Place::Inbox},   {"archive", Place::Archive},
            {"archive-id", Place::Archive}, {"deleteditems", Place::Trash}, {"trash-id", Place::Trash},
            {"custom-id", Place::Custom},  {"sentitems", Place::Sent},     {"sent-id", Place::Sent}};
        if (auto to = destinations.find(string_member(r.body, "destinationId")); to != destinations.end()) {
          it->second.folder = to->second;
        }
      }
    }
  };
  w.provider = [](const FakeHttps& server, const Account& account) -> std::shared_ptr<providers::MailProvider> {
    providers::outlook::GraphSettings settings;
    settings.graph_origin = server.url();
    settings.http.extra_ca_file = peers::test_ca_file();
    settings.retry = no_real_waits();
    auto p = providers::outlook::OutlookProvider::create(account, settings, [] { return Result<std::string>("tok"); });
    if (!p) throw std::runtime_error(p.error().message);
    return *p;
  };
  return w;
}

// Gmail and Graph mark a message read or flagged by a label or a field of their own.
bool read_on_server(const World& w, const ServerMessage& m) {
  return w.type == ProviderType::Gmail ? !m.labels.contains("UNREAD") : m.read;
}
bool flagged_on_server(const World& w, const ServerMessage& m) {
  return w.type == ProviderType::Gmail ? m.labels.contains("STARRED") : m.flagged;
}

// What happened to the messages an action meant to change, by the model.
enum class Outcome { All, Nothing, Part, Unknown };

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::All: return "all";
    case Outcome::Nothing: return "nothing";
    case Outcome::Part: return "part";
    case Outcome::Unknown: return "unknown";
  }
  return "?";
}

// What every sequence has: its provider's world, a store and a service of its own, its share of
// the peer, the model of what the server holds, and the steps taken so far (printed with every
// fault, beside the seed that repeats them).
class SequenceBase {
 public:
  std::size_t faults() const { return faults_; }

 protected:
  SequenceBase(const World& world, std::uint64_t seed, std::string scope)
      : w_(world), seed_(seed), rng_(seed), server_(std::move(scope)) {
    auto store = open_mail_store(dir_.path() / "mail.db");
    if (!store) throw std::runtime_error(store.error().message);
    service_ = mail_service_new(std::move(*store), search_index_new(), KeyringStore(nullptr, true), runtime_);
    account_ = account_new(w_.account_id, "Me", "me@example.com", w_.type, OAuthTokenData{});
    if (auto upserted = service_->store().upsert_account(account_); !upserted) {
      throw std::runtime_error(upserted.error().message);
    }
  }

  std::string history_text() const {
    std::string text;
    for (const std::string& s : history_) text += "  " + s + "\n";
    return text;
  }

  const World& w_;
  std::uint64_t seed_;
  std::mt19937_64 rng_;
  testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> runtime_ = runtime::make_runtime();
  std::shared_ptr<MailService> service_;
  FakeHttps server_;
  Account account_;
  Mailbox box_;  // what the server holds, by its ids
  std::vector<std::string> history_;
  std::size_t faults_ = 0;
};

// One sequence: its own store, service, peer scope and model.
class Sequence : public SequenceBase {
 public:
  Sequence(const World& world, std::uint64_t seed, std::string scope) : SequenceBase(world, seed, std::move(scope)) {
    const std::map<Place, FolderType> types = {{Place::Inbox, FolderType::Inbox},
                                               {Place::Archive, FolderType::Archive},
                                               {Place::Trash, FolderType::Trash},
                                               {Place::Custom, FolderType::Custom},
                                               {Place::Sent, FolderType::Sent}};
    for (const auto& [place, id] : w_.folder_ids) {
      expect_ok(service_->store().upsert_folder(testing::folder(id, account_.id, place_name(place), types.at(place))));
    }
    // Three conversations of one to three messages each, anywhere.
    int minute = 0;
    for (int t = 0; t < 3; ++t) {
      const std::string thread_hint = "th_" + std::to_string(t);
      const int count = 1 + static_cast<int>(rng_() % 3);
      std::string thread;
      for (int i = 0; i < count; ++i) {
        const std::string id = "m" + std::to_string(t) + std::to_string(i);
        const Place place = kPlaces[rng_() % 4];
        Message m = testing::message(id, account_.id, w_.folder_ids.at(place), minute++);
        m.thread_id = thread_hint;
        auto stored = service_->store().store_message(m);
        expect_ok(stored);
        if (stored) thread = stored->thread_id;
        box_[id] = w_.initial(place, rng_);
        ids_.push_back(id);
      }
      threads_.push_back(thread);
    }
    routes_ = w_.routes(ids_);
    set_routes(routes_);
    service_->register_provider(account_.id, w_.provider(server_, account_));
  }

  void run(std::size_t steps) {
    check_store("the start");
    for (std::size_t step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      const std::string thread = threads_[rng_() % threads_.size()];
      MessageAction action = random_action(thread);
      const std::optional<MovedMessages> moved = act(thread, action);
      // Undo right away, or leave it.
      if (moved && !moved->messages.empty() && rng_() % 2 == 0) act(thread, testing::undo_of(*moved));
    }
  }

  // How many steps ended in each outcome, for the run's closing line.
  std::map<std::string, std::size_t> counts() const {
    std::map<std::string, std::size_t> out;
    for (const auto& [outcome, count] : outcomes_) out[std::string("steps ") + outcome_name(outcome)] = count;
    return out;
  }

 private:
  template <typename T>
  void expect_ok(const Result<T>& r) {
    if (!r) throw std::runtime_error(r.error().message);
  }

  std::string folder_of_place(Place p) const { return w_.folder_ids.at(p); }

  std::vector<std::string> thread_ids(const std::string& thread) {
    std::vector<std::string> out;
    auto messages = service_->store().thread_messages(thread);
    if (messages) {
      for (const Message& m : *messages) out.push_back(m.id);
    }
    return out;
  }

  MessageAction random_action(const std::string& thread) {
    MessageAction a;
    // The row the user acts from: the folder of one of the conversation's messages (a list row
    // of that folder or a search row whose hit lies there), or the conversation's own folder.
    const std::vector<std::string> here = thread_ids(thread);
    if (!here.empty() && rng_() % 4 != 0) {
      auto m = service_->store().get_message(here[rng_() % here.size()]);
      if (m && *m) a.from_folder_id = (*m)->folder_id;
    }
    switch (rng_() % 7) {
      case 0: a.action = std::string(kArchiveAction); break;
      case 1: a.action = std::string(kTrashAction); break;
      case 2: a.action = std::string(kPermanentDeleteAction); break;
      case 3: a.target_folder_id = folder_of_place(kPlaces[rng_() % 4]); break;
      case 4: a.is_read = rng_() % 2 == 0; break;
      case 5: a.is_flagged = rng_() % 2 == 0; break;
      default:
        a.action = std::string(kArchiveAction);
        a.is_read = true;
        break;
    }
    return a;
  }

  static std::string describe(const MessageAction& a) {
    std::string text;
    if (a.messages) text += "undo of " + std::to_string(a.messages->size()) + " ";
    if (a.action) text += *a.action + " ";
    if (a.target_folder_id) text += "move to " + *a.target_folder_id + " ";
    if (a.is_read) text += *a.is_read ? "read " : "unread ";
    if (a.is_flagged) text += *a.is_flagged ? "flag " : "unflag ";
    text += "from " + a.from_folder_id.value_or("(the conversation's folder)");
    return text;
  }

  // The messages of the conversation the action means to change, and what each should be
  // afterwards (none: deleted), by the model: what the action asks of a server that does it all.
  std::map<std::string, std::optional<std::pair<Place, std::pair<bool, bool>>>> intended(const std::string& thread,
                                                                                         const MessageAction& a) {
    std::map<std::string, std::optional<std::pair<Place, std::pair<bool, bool>>>> out;
    auto summary = service_->store().get_thread(thread);
    const std::string row_folder = a.from_folder_id      ? *a.from_folder_id
                                   : summary && *summary ? (*summary)->folder_id
                                                         : std::string();
    std::vector<std::string> members = thread_ids(thread);
    std::optional<Place> source;
    for (Place p : kPlaces) {
      if (folder_of_place(p) == row_folder) source = p;
    }
    std::optional<Place> target;
    if (a.action && (*a.action == kArchiveAction)) target = Place::Archive;
    if (a.action && (*a.action == kTrashAction)) target = Place::Trash;
    for (Place p : kPlaces) {
      if (a.target_folder_id && folder_of_place(p) == *a.target_folder_id) target = p;
    }
    const bool for_good = a.action && *a.action == kPermanentDeleteAction;
    // An Undo acts on the messages it names only when every one is still where it says.
    std::set<std::string> named;
    if (a.messages) {
      for (const MessageRef& r : *a.messages) named.insert(r.id);
      for (const std::string& id : named) {
        if (!box_.contains(id) || !source || !lies_in(w_.place(box_.at(id)), *source)) return {};
      }
    }
    for (const std::string& id : members) {
      if (!box_.contains(id)) continue;
      const ServerMessage& m = box_.at(id);
      // Where the store shows it: a goal of that place asks for no move.
      Place place = shown(id, w_.place(m));
      bool read = read_on_server(w_, m), flagged = flagged_on_server(w_, m);
      bool changes = false;
      if (a.is_read && *a.is_read != read) read = *a.is_read, changes = true;
      if (a.is_flagged && *a.is_flagged != flagged) flagged = *a.is_flagged, changes = true;
      // A row's folder holds the messages the store shows there.
      const bool selected = source && (a.messages ? named.contains(id) : place == *source);
      if (selected && for_good && *source == Place::Trash && w_.type == ProviderType::Outlook) {
        out[id] = std::nullopt;
        continue;
      }
      if (selected && target && *target != place) place = *target, changes = true;
      if (changes) out[id] = std::make_pair(place, std::make_pair(read, flagged));
    }
    return out;
  }

  // Where the store shows a message the server holds in `place`: one archived under a label of
  // the user's in the Archive.
  Place shown(const std::string& id, Place place) const {
    return filed_under_label_.contains(id) ? Place::Archive : place;
  }

  // Whether a message now in `place`, before in `was`, is where an action meant it to go: Gmail
  // files a message archived from elsewhere that keeps a label of the user's under that label.
  bool at_goal(Place place, Place goal, Place was) const {
    return place == goal || (lies_in(place, goal) && was != place);
  }

  // Where an Undo finds a message it names: Gmail files an archived message that keeps a label
  // of the user's under that label, and it is in the Archive all the same.
  bool lies_in(Place place, Place source) const {
    return place == source || (w_.type == ProviderType::Gmail && source == Place::Archive && place == Place::Custom);
  }

  // The failing route of this step that the recorded request takes, as the peer matches it; none
  // when it takes a route that answers with success.
  std::optional<std::size_t> failing_route_of(const RecordedRequest& r) const {
    for (std::size_t i = 0; i < failing_.size(); ++i) {
      const auto& [request, in_body] = failing_[i];
      if (r.method + " " + r.path != request) continue;
      if (!in_body.empty() && r.body.find(in_body) == std::string::npos) continue;
      return i;
    }
    return std::nullopt;
  }

  // The routes of a step whose first request about `id` gets `fault`. The peer counts a route's
  // matches by its place in the list, over every list written: each failing route takes a place
  // no earlier route had, so that its first match is the first of this step.
  void script(Fault fault, const std::string& id) {
    failing_.clear();
    if (fault == Fault::None) {
      set_routes(routes_);
      return;
    }
    FakeResponse failure;
    if (fault == Fault::Throttled) {
      failure = w_.type == ProviderType::Gmail
                    ? json_answer(
                          429, R"({"error":{"code":429,"message":"Too many requests","status":"RESOURCE_EXHAUSTED"}})")
                    : json_answer(429, R"({"error":{"code":"TooManyRequests","message":"Please retry again later."}})");
      failure.headers.emplace_back("Retry-After", "1");
    } else if (fault == Fault::Unavailable) {
      failure =
          w_.type == ProviderType::Gmail
              ? json_answer(
                    503,
                    R"({"error":{"code":503,"message":"The service is currently unavailable.","status":"UNAVAILABLE"}})")
              : json_answer(
                    503,
                    R"({"error":{"code":"serviceNotAvailable","message":"The service is temporarily unavailable."}})");
    } else {
      failure.drop = true;
    }
    std::vector<FakeRoute> routes;
    for (std::size_t i = 0; i < places_used_; ++i) routes.push_back({"NONE", "/never", std::nullopt, {}});
    const std::vector<FakeRoute> success = routes_;
    for (const auto& [request, in_body] : w_.requests_about(id)) {
      const std::string method = request.substr(0, request.find(' '));
      const std::string path = request.substr(request.find(' ') + 1);
      // The answer it would have had otherwise, after the failure.
      FakeResponse ok;
      for (const FakeRoute& s : success) {
        if (s.method == method && s.path == path) ok = s.responses.front();
      }
      FakeRoute failing{method, path, std::nullopt, {failure, ok}};
      if (!in_body.empty()) failing.body_pattern = in_body;
      routes.push_back(failing);
      failing_.emplace_back(request, in_body);
    }
    routes.insert(routes.end(), success.begin(), success.end());
    set_routes(routes);
  }

  void set_routes(const std::vector<FakeRoute>& routes) {
    server_.set_routes(routes);
    places_used_ = std::max(places_used_, routes.size());
  }

  std::optional<MovedMessages> act(const std::string& thread, const MessageAction& action) {
    Fault fault = Fault::None;
    std::string faulty;
    if (rng_() % 3 == 0) {
      fault = static_cast<Fault>(1 + rng_() % 3);
      faulty = ids_[rng_() % ids_.size()];
    }
    script(fault, faulty);
    const auto want = intended(thread, action);
    const Mailbox before = box_;
    // Where the store showed each message before the action.
    std::map<std::string, Place> shown_before;
    for (const auto& [id, m] : before) shown_before[id] = shown(id, w_.place(m));

    auto done = act_on_thread(*service_, thread, action);

    // The model takes what the peer recorded: every request it answered with success is done.
    // Each failing route answers its first match with the fault, the later ones with success.
    bool unanswered = false;
    std::set<std::string> carried;  // the messages a request carried out was about
    std::vector<bool> failed(failing_.size(), false);
    const auto requests = server_.requests();
    for (std::size_t i = seen_; i < requests.size(); ++i) {
      const RecordedRequest& r = requests[i];
      if (auto route = failing_route_of(r); route && !failed[*route]) {
        failed[*route] = true;
        if (fault == Fault::Dropped) unanswered = true;
        continue;
      }
      w_.carry_out(r, box_);
      for (const std::string& id : ids_) {
        for (const auto& [request, in_body] : w_.requests_about(id)) {
          if (r.method + " " + r.path == request && r.body.find(in_body) != std::string::npos) carried.insert(id);
        }
      }
    }
    seen_ = requests.size();

    // A message the store shows in the Archive and Gmail under a label, moved to that label: the
    // request changes nothing on the server, yet the message has moved as the store shows it.
    auto moved_here = [&](const std::string& id) {
      if (!box_.contains(id)) return false;
      const Place now = w_.place(box_.at(id));
      const auto goal = want.find(id);
      const bool meant_to_move = goal != want.end() && goal->second && goal->second->first != shown_before.at(id);
      return now != shown_before.at(id) && (now != w_.place(before.at(id)) || (meant_to_move && carried.contains(id)));
    };
    for (const auto& [id, m] : before) {
      if (!box_.contains(id) || w_.place(box_.at(id)) != w_.place(m) || moved_here(id)) filed_under_label_.erase(id);
    }
    // Reached: as the action meant; touched: changed at all (a message may be marked read and
    // not moved).
    std::size_t reached = 0, touched = 0;
    for (const auto& [id, goal] : want) {
      const bool changed = !box_.contains(id) || box_.at(id).labels != before.at(id).labels ||
                           box_.at(id).folder != before.at(id).folder || box_.at(id).read != before.at(id).read ||
                           box_.at(id).flagged != before.at(id).flagged;
      touched += changed ? 1 : 0;
      const bool gone = !box_.contains(id);
      if (!goal) {
        reached += gone ? 1 : 0;
        continue;
      }
      if (gone) continue;
      const ServerMessage& m = box_.at(id);
      const bool filed = goal->first == shown_before.at(id)
                             ? w_.place(m) == w_.place(before.at(id))
                             : at_goal(w_.place(m), goal->first, w_.place(before.at(id))) && moved_here(id);
      if (filed && w_.place(m) != goal->first) filed_under_label_.insert(id);
      if (filed && read_on_server(w_, m) == goal->second.first && flagged_on_server(w_, m) == goal->second.second) {
        ++reached;
      }
    }
    Outcome outcome = reached == want.size() ? Outcome::All : touched == 0 ? Outcome::Nothing : Outcome::Part;
    if (outcome != Outcome::All && unanswered) outcome = Outcome::Unknown;
    ++outcomes_[want.empty() ? Outcome::Nothing : outcome];

    std::ostringstream step;
    step << describe(action) << " on " << thread;
    if (fault != Fault::None) step << ", " << fault_name(fault) << " on " << faulty;
    step << " -> " << outcome_name(outcome) << " (" << reached << " of " << want.size() << "), answered "
         << (done ? "done" : "\"" + done.error().message + "\"");
    history_.push_back(step.str());

    // A Gmail message that keeps its INBOX label in Trash, moved out of Trash anywhere but the
    // Inbox: it must end up in that folder alone.
    bool inbox_kept_in_trash = false;
    if (w_.type == ProviderType::Gmail) {
      for (const auto& [id, goal] : want) {
        const ServerMessage& m = before.at(id);
        if (goal && m.labels.contains("TRASH") && m.labels.contains("INBOX") && goal->first != Place::Trash &&
            goal->first != Place::Inbox) {
          inbox_kept_in_trash = true;
        }
      }
    }
    // The messages the model saw move, and those the action meant to move that stayed: a move's
    // answer names the first and counts the second.
    std::set<std::string> moved_ids;
    std::size_t left = 0;
    for (const auto& [id, goal] : want) {
      if (!goal || goal->first == shown_before.at(id)) continue;
      const bool went = moved_here(id);
      if (went) {
        moved_ids.insert(id);
      } else {
        ++left;
      }
    }
    std::set<std::string> named;
    std::size_t not_moved = 0;
    std::string part_failure;
    if (done && *done) {
      for (const MessageRef& r : (*done)->messages) named.insert(r.id);
      not_moved = (*done)->not_moved;
      part_failure = (*done)->failure;
    }
    // A move done in part is answered with what moved and words that count the rest; marks and
    // deletions done in part fail with such words.
    const bool answered_part = done ? not_moved > 0 && part_failure.find(" of ") != std::string::npos
                                    : done.error().message.find(" of ") != std::string::npos;
    const std::string& part_text = done ? part_failure : done.error().message;

    bool words_right = true;
    std::string words_wrong;
    switch (want.empty() ? Outcome::Nothing : outcome) {
      case Outcome::All:
        if (!done) {
          words_right = false, words_wrong = "all was done, yet the answer is a failure";
        } else if (not_moved > 0) {
          words_right = false, words_wrong = "all was done, yet the answer says part was not";
        } else if (named != moved_ids) {
          words_right = false, words_wrong = "the answer names other messages than those that moved";
        }
        break;
      case Outcome::Nothing:
        // A request that asks nothing of the server may be turned down or answered as done; an
        // action that moved none because the server refused it is a failure.
        if (done && *done && (!named.empty() || not_moved > 0)) {
          words_right = false, words_wrong = "nothing was done, yet the answer names moved messages or a part";
        } else if (done && !*done && !want.empty()) {
          words_right = false, words_wrong = "nothing was done, yet the answer is success";
        }
        break;
      case Outcome::Part:
        if (!answered_part) {
          words_right = false, words_wrong = "part was done, yet the answer does not say how much";
        } else if (done && (named != moved_ids || not_moved != left)) {
          words_right = false, words_wrong = "part was moved, yet the answer names or counts other messages";
        }
        break;
      case Outcome::Unknown:
        // What moved before the request that went unanswered is named, as for a part.
        if (part_text.find("cannot be known") == std::string::npos || (done && (named != moved_ids || not_moved != left))) {
          words_right = false, words_wrong = "the outcome cannot be known, yet the answer does not say so";
        }
        break;
    }
    const std::string store_wrong = store_differences();
    if (!words_right || !store_wrong.empty()) {
      const std::string what = std::string(inbox_kept_in_trash ? "[a message kept INBOX in Trash] " : "") +
                               (!words_right ? words_wrong + "; " : std::string()) + store_wrong;
      ++faults_;
      ADD_FAILURE() << w_.name << " seed " << seed_ << ": " << what << "\nsteps:\n" << history_text();
      take_server_state();
    }
    if (!done || !*done) return std::nullopt;
    return **done;
  }

  // What the store holds that the server does not, message by message, and folder counts that
  // are not those of the folder's messages; empty when they agree.
  std::string store_differences() {
    std::ostringstream out;
    for (const std::string& id : ids_) {
      auto stored = service_->store().get_message(id);
      if (!stored) {
        out << id << ": " << stored.error().message << "; ";
        continue;
      }
      const bool on_server = box_.contains(id);
      if (!*stored && !on_server) continue;
      if (!*stored) {
        out << id << " is on the server (" << place_name(w_.place(box_.at(id))) << ") but not stored; ";
        continue;
      }
      if (!on_server) {
        out << id << " is stored in " << (*stored)->folder_id << " but the server deleted it; ";
        continue;
      }
      const ServerMessage& m = box_.at(id);
      const std::string folder = folder_of_place(w_.place(m));
      const bool archived_under_label =
          filed_under_label_.contains(id) && (*stored)->folder_id == folder_of_place(Place::Archive);
      if ((*stored)->folder_id != folder && !archived_under_label)
        out << id << " is stored in " << (*stored)->folder_id << ", on the server in " << folder << "; ";
      if ((*stored)->is_read != read_on_server(w_, m))
        out << id << " read " << (*stored)->is_read << " here, " << !(*stored)->is_read << " there; ";
      if ((*stored)->is_flagged != flagged_on_server(w_, m))
        out << id << " flagged " << (*stored)->is_flagged << " here, " << !(*stored)->is_flagged << " there; ";
    }
    testing::RawDb db(dir_.path() / "mail.db");
    for (const auto& r : db.rows("SELECT f.id, f.total_count, f.unread_count, "
                                 "(SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id), "
                                 "(SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id AND m.is_read = 0) "
                                 "FROM folders f")) {
      if (r[1] != r[3] || r[2] != r[4]) out << "the counts of " << *r[0] << " are not those of its messages; ";
    }
    return out.str();
  }

  // The store takes what the server holds, as the next sync would.
  void take_server_state() {
    for (const std::string& id : ids_) {
      auto stored = service_->store().get_message(id);
      if (!stored || !*stored) continue;
      if (!box_.contains(id)) {
        expect_ok(service_->store().delete_message_row(id));
        continue;
      }
      const ServerMessage& m = box_.at(id);
      expect_ok(service_->store().move_message_row(id, folder_of_place(w_.place(m))));
      expect_ok(service_->store().set_message_flag(id, read_on_server(w_, m), flagged_on_server(w_, m)));
    }
  }

  void check_store(const std::string& when) {
    const std::string wrong = store_differences();
    EXPECT_EQ(wrong, "") << w_.name << " seed " << seed_ << " at " << when;
  }

  std::vector<std::string> ids_;
  std::vector<std::string> threads_;
  std::vector<FakeRoute> routes_;
  std::vector<std::pair<std::string, std::string>> failing_;  // this step's, as requests_about gives them
  std::size_t seen_ = 0;
  std::size_t places_used_ = 0;  // places in the route list that any route has had
  // Gmail messages archived from elsewhere that keep a label of the user's: the store has them
  // in the Archive, Gmail under the label, until a sync files them there.
  std::set<std::string> filed_under_label_;
  std::map<Outcome, std::size_t> outcomes_;
};

// A failure names the provider, not the bytes of its world.
void PrintTo(const World& w, std::ostream* out) { *out << w.name; }

class ActionModelPeer : public ::testing::TestWithParam<World> {};

// Runs sequences of the kind `Kind` for the test's world, as many and as long as the variables
// `{prefix}_SEQUENCES`, `_STEPS` and `_SEED` say (by default a few short ones of a fixed seed),
// and prints what they did.
template <typename Kind>
void run_sequences(const World& w, const std::string& prefix, std::uint64_t sequences, std::uint64_t steps) {
  sequences = env_number((prefix + "_SEQUENCES").c_str(), sequences);
  steps = env_number((prefix + "_STEPS").c_str(), steps);
  const std::uint64_t seed = env_number((prefix + "_SEED").c_str(), 20261218);
  std::string scope = peers::test_scope();
  std::ranges::replace(scope, '/', '-');
  std::size_t faults = 0;
  std::map<std::string, std::size_t> counts;
  for (std::uint64_t i = 0; i < sequences && !::testing::Test::HasFatalFailure(); ++i) {
    Kind sequence(w, seed + i, scope + "-" + std::to_string(i));
    sequence.run(steps);
    faults += sequence.faults();
    for (const auto& [what, count] : sequence.counts()) counts[what] += count;
  }
  std::string seen;
  for (const auto& [what, count] : counts) seen += " " + what + " " + std::to_string(count) + ",";
  std::printf("%s: %llu sequences of %llu steps from seed %llu: %zu faults;%s\n", w.name.c_str(),
              static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(steps),
              static_cast<unsigned long long>(seed), faults, seen.c_str());
}

TEST_P(ActionModelPeer, TheStoreAndTheWordsFollowTheServer) {
  run_sequences<Sequence>(GetParam(), "TIDEWELL_ACTION_MODEL", 6, 12);
}

// Random sequences in which the user also sends mail, for the same two providers: replies in a
// conversation and new messages, each kept in Sent by Tidewell at once, while the server files
// its own copy later, as the services do: Gmail holds the message under the id its send answered
// with and lists it a few steps later; Graph files it in Sent Items a few steps later, under an
// id of its own and the same internetMessageId. Between the sends come syncs and actions on any
// stored message, the kept copies among them: flag, read, archive, trash, delete for good (from
// Deleted), and the Undo of the last move, before and after the server's copy is listed.
//
// The model holds what the server holds, built only from the requests the peer recorded, and what
// the user made of each message (its intent). After every step:
//   - the store holds every message once, where the user left it and marked as the user left it,
//     and none the user deleted: never the kept copy and the server's copy both, and nothing the
//     server holds has left the store;
//   - the server holds every message as the user left it, but for a sent message acted on before
//     Graph filed it, which the first sync that lists it must bring there (carried over);
//   - an action reaches at once the server's copies that lie where the row shows the message;
//   - the server changed only the messages the user acted on (a sync: only those carried over);
//   - once a sync has listed the server's copy, the store shows that copy, not the kept one.
// TIDEWELL_SENT_MODEL_SEQUENCES, _STEPS and _SEED set the run.

// What the server says of a message besides its place and marks.
struct Listed {
  std::string header;  // Message-ID (Graph's internetMessageId)
  std::string thread;  // Gmail's threadId, Graph's conversationId
  std::string subject;
  std::int64_t seconds = 0;  // arrival
};

// What the user made of a message: where it lies (none: deleted for good) and its marks.
struct Intent {
  std::optional<Place> place;
  bool read = false;
  bool flagged = false;
  friend bool operator==(const Intent&, const Intent&) = default;
};

std::string intent_text(const Intent& i) {
  if (!i.place) return "deleted";
  return std::string(place_name(*i.place)) + (i.read ? " read" : " unread") + (i.flagged ? " flagged" : "");
}

// The places the sent-mail model's server has, with the names it gives them.
constexpr Place kSentModelPlaces[] = {Place::Inbox, Place::Sent, Place::Archive, Place::Trash};

class SendingSequence : public SequenceBase {
 public:
  SendingSequence(const World& world, std::uint64_t seed, std::string scope)
      : SequenceBase(world, seed, std::move(scope)) {
    // Mail received before the sequence: two conversations in the Inbox, one in the Archive.
    const Place places[] = {Place::Inbox, Place::Inbox, Place::Archive};
    for (int i = 0; i < 3; ++i) {
      const std::string id = (w_.type == ProviderType::Gmail ? "r" : "AAMkR") + std::to_string(i);
      ServerMessage m = w_.initial(places[i], rng_);
      box_[id] = m;
      listed_[id] = Listed{"<r" + std::to_string(i) + "@peer.example>", "conv-r" + std::to_string(i),
                           "Question " + std::to_string(i), kReceivedSeconds + 60 * i};
      intent_[listed_[id].header] = Intent{places[i], false, false};
      order_.push_back(listed_[id].header);
    }
    service_->register_provider(account_.id, w_.provider(server_, account_));
  }

  void run(std::size_t steps) {
    answer();
    sync();
    for (std::size_t step = 0; step < steps && faults_ == 0; ++step) {
      file_what_is_due();
      answer();
      const auto kind = rng_() % 8;
      if (kind < 2) {
        send();
      } else if (kind < 4) {
        sync();
      } else {
        act();
      }
    }
  }

  const std::map<std::string, std::size_t>& counts() const { return counts_; }

 private:
  static constexpr std::int64_t kReceivedSeconds = 1'796'119'200;  // 1 Dec 2026 10:00 UTC

  std::string folder_of(Place p) const { return w_.folder_ids.at(p); }

  std::optional<Place> place_of_folder(const std::string& folder_id) const {
    for (const auto& [place, id] : w_.folder_ids) {
      if (id == folder_id) return place;
    }
    return std::nullopt;
  }

  // The server's id of the message of this Message-ID, when it holds it.
  std::optional<std::string> server_id(const std::string& header) const {
    for (const auto& [id, m] : box_) {
      if (listed_.at(id).header == header) return id;
    }
    return std::nullopt;
  }

  // Whether the server lists the message in its folder's page: Gmail lists a sent message a
  // while after its send answered; Graph lists what it holds.
  bool lists(const std::string& id) const { return box_.contains(id) && !unlisted_.contains(id); }

  // A step has passed: the sent messages whose time has come are filed (Graph) or listed (Gmail).
  void file_what_is_due() {
    for (auto it = unlisted_.begin(); it != unlisted_.end();) {
      it = --it->second == 0 ? unlisted_.erase(it) : std::next(it);
    }
    for (auto it = unfiled_.begin(); it != unfiled_.end();) {
      if (--it->second > 0) {
        ++it;
        continue;
      }
      const std::string id = "AAMkS" + std::to_string(++filed_);
      ServerMessage m;
      m.folder = Place::Sent;
      m.read = true;
      box_[id] = m;
      listed_[id] = it->first;
      listed_[id].seconds = now_utc().seconds;
      history_.push_back("Graph files " + it->first.header + " in Sent Items as " + id);
      it = unfiled_.erase(it);
    }
  }

  // The peer's answers for what the server holds now.
  void answer() { server_.set_routes(w_.type == ProviderType::Gmail ? gmail_routes() : graph_routes()); }

  // The server's listed messages of a place, newest first.
  std::vector<std::string> page_of(Place place) const {
    std::vector<std::string> ids;
    for (const auto& [id, m] : box_) {
      if (lists(id) && w_.place(m) == place) ids.push_back(id);
    }
    std::ranges::sort(ids, [&](const std::string& a, const std::string& b) {
      return listed_.at(a).seconds > listed_.at(b).seconds;
    });
    return ids;
  }

  std::vector<FakeRoute> gmail_routes() const {
    std::vector<FakeRoute> routes = w_.routes(ids());
    std::string labels = R"({"labels":[)";
    for (const char* label : {"INBOX", "SENT", "TRASH"}) {
      const std::string resource = R"({"id":")" + std::string(label) + R"(","name":")" + label + R"(","type":"system"})";
      labels += (labels.back() == '[' ? "" : ",") + resource;
      routes.push_back({"GET", "/labels/" + std::string(label), std::nullopt, {json_answer(200, resource)}});
    }
    routes.push_back({"GET", "/labels", std::nullopt, {json_answer(200, labels + "]}")}});
    // users.messages.send answers with the message as Gmail holds it now: its id, its thread
    // (the one the request named, for a reply), and the label SENT.
    routes.push_back({"POST", "/upload/messages/send", "uploadType=multipart",
                      {json_answer(200, R"({"id":")" + next_send_.first + R"(","threadId":")" + next_send_.second +
                                            R"(","labelIds":["SENT"]})")}});
    for (const auto& [id, m] : box_) {
      const Listed& l = listed_.at(id);
      const std::vector<std::string> label_ids(m.labels.begin(), m.labels.end());
      const std::string resource = peers::gmail_message(id, l.thread, label_ids, l.seconds, l.header, l.subject);
      for (const char* format : {"format=full", "format=minimal"}) {
        routes.push_back({"GET", "/messages/" + id, format, {json_answer(200, resource)}});
      }
    }
    auto listing = [&](Place place) {
      std::vector<std::pair<std::string, std::string>> listed;
      for (const std::string& id : page_of(place)) listed.emplace_back(id, listed_.at(id).thread);
      return json_answer(200, peers::gmail_listing(listed));
    };
    routes.push_back({"GET", "/messages", "maxResults=20&labelIds=INBOX", {listing(Place::Inbox)}});
    routes.push_back({"GET", "/messages", "maxResults=20&labelIds=SENT", {listing(Place::Sent)}});
    routes.push_back({"GET", "/messages", "maxResults=20&labelIds=TRASH&includeSpamTrash=true", {listing(Place::Trash)}});
    // The Archive: mail in none of those (a search that leaves them out).
    routes.push_back({"GET", "/messages", std::nullopt, {listing(Place::Archive)}});
    return routes;
  }

  std::vector<FakeRoute> graph_routes() const {
    std::vector<FakeRoute> routes = w_.routes(ids());
    const std::map<Place, std::pair<std::string, std::string>> names = {{Place::Inbox, {"Inbox", "inbox"}},
                                                                        {Place::Sent, {"Sent Items", "sentitems"}},
                                                                        {Place::Archive, {"Archive", "archive"}},
                                                                        {Place::Trash, {"Deleted Items", "deleteditems"}}};
    std::string folders = R"({"value":[)";
    std::map<std::string, std::string> well_known;
    for (Place p : kSentModelPlaces) {
      const auto& [display, name] = names.at(p);
      folders += (folders.back() == '[' ? "" : ",") +
                 (R"({"id":")" + folder_of(p) + R"(","displayName":")" + display + R"("})");
      well_known[name] = folder_of(p);
      std::string page = R"({"value":[)";
      for (const std::string& id : page_of(p)) {
        page += (page.back() == '[' ? "" : ",") + message_resource(id);
      }
      // A look-up of a sent message by its internetMessageId, by the folder's id or its name.
      for (const auto& [header, intent] : intent_) {
        std::string found = R"({"value":[)";
        for (const std::string& id : page_of(p)) {
          if (listed_.at(id).header == header) found += (found.back() == '[' ? "" : ",") + message_resource(id);
        }
        for (const std::string& key : {folder_of(p), name}) {
          routes.push_back({"GET", "/v1.0/me/mailFolders/" + key + "/messages", peers::graph_filter_query(header),
                            {json_answer(200, found + "]}")}});
        }
      }
      routes.push_back({"GET", "/v1.0/me/mailFolders/" + folder_of(p) + "/messages", std::nullopt,
                        {json_answer(200, page + "]}")}});
    }
    routes.push_back({"GET", "/v1.0/me/mailFolders", "$top=100", {json_answer(200, folders + "]}")}});
    routes.push_back(peers::graph_well_known_route(well_known));
    routes.push_back({"GET", "/v1.0/me/mailFolders/archive", "$select=id,displayName",
                      {json_answer(200, R"({"id":")" + folder_of(Place::Archive) + R"(","displayName":"Archive"})")}});
    // sendMail accepts the message (202, no body); Graph files its copy in Sent Items later.
    routes.push_back({"POST", "/v1.0/me/sendMail", std::nullopt, {FakeResponse{202, std::nullopt, {}, ""}}});
    return routes;
  }

  std::string message_resource(const std::string& id) const {
    const Listed& l = listed_.at(id);
    const ServerMessage& m = box_.at(id);
    return peers::graph_message(id, l.thread, format_timestamp_json(Timestamp{l.seconds, 0}), l.header, l.subject,
                                m.read, m.flagged);
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& [id, m] : box_) out.push_back(id);
    return out;
  }

  // The requests the peer recorded since the last look, carried out on the model. Every one is
  // answered with success. Returns them.
  std::vector<RecordedRequest> take_requests() {
    std::vector<RecordedRequest> taken;
    const auto requests = server_.requests();
    for (std::size_t i = seen_; i < requests.size(); ++i) {
      w_.carry_out(requests[i], box_);
      taken.push_back(requests[i]);
    }
    seen_ = requests.size();
    return taken;
  }

  // The Message-IDs of the messages the user has not deleted, in the order they came.
  std::vector<std::string> stored_headers() const {
    std::vector<std::string> out;
    for (const std::string& header : order_) {
      if (intent_.at(header).place) out.push_back(header);
    }
    return out;
  }

  // The user sends a reply to a stored message, or a new message.
  void send() {
    SendRequest request;
    request.account_id = account_.id;
    request.to = {Recipient{"Ann", "ann@example.com"}};
    const std::string n = std::to_string(++sends_);
    request.subject = "Note " + n;
    request.body_text = "Text " + n;
    const std::vector<std::string> stored = stored_headers();
    std::string thread = "conv-s" + n;
    if (!stored.empty() && rng_() % 3 != 0) {
      const std::string& to = stored[rng_() % stored.size()];
      request.in_reply_to = to;
      request.references = {to};
      request.subject = "Re: " + request.subject;
      thread = thread_of(to);
    }
    next_send_ = {"s" + n, thread};
    answer();
    auto sent = send_mail(*service_, request);
    const auto requests = take_requests();
    std::string header;
    for (const RecordedRequest& r : requests) {
      if (r.path == "/upload/messages/send") header = header_line(r.body, "Message-ID");
      if (r.path == "/v1.0/me/sendMail") header = header_line(base64_decode_lenient(r.body), "Message-ID");
    }
    history_.push_back("send " + header + (request.in_reply_to ? " in reply to " + *request.in_reply_to : "") +
                       " -> " + (sent ? "sent" : sent.error().message));
    if (!sent || header.empty()) return fault("the send failed or carried no Message-ID");
    const std::int64_t delay = 1 + static_cast<std::int64_t>(rng_() % 4);
    Listed l{header, thread, request.subject, now_utc().seconds};
    if (w_.type == ProviderType::Gmail) {
      ServerMessage m;
      m.labels = {"SENT"};
      box_[next_send_.first] = m;
      listed_[next_send_.first] = l;
      unlisted_[next_send_.first] = delay;
    } else {
      unfiled_.emplace_back(l, delay);
    }
    intent_[header] = Intent{Place::Sent, true, false};
    order_.push_back(header);
    sent_.insert(header);
    ++counts_["sends"];
    check("the send");
  }

  std::string thread_of(const std::string& header) const {
    for (const auto& [id, l] : listed_) {
      if (l.header == header) return l.thread;
    }
    for (const auto& [l, delay] : unfiled_) {
      if (l.header == header) return l.thread;
    }
    return "";
  }

  // The value of a header line of a message's text.
  static std::string header_line(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size() + 3;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
  }

  void sync() {
    std::set<std::string> may_change;  // the server's ids a carried-over action may change
    for (const std::string& header : awaiting_) {
      if (auto id = server_id(header)) may_change.insert(*id);
    }
    const Mailbox before = box_;
    auto synced = sync_account(service_, account_.id);
    take_requests();
    history_.push_back(std::string("sync -> ") + (synced ? "done" : synced.error().message));
    if (!synced) return fault("the sync failed");
    ++counts_["syncs"];
    if (!changed_only(before, may_change)) return;
    // What the user did to a message Graph had filed by this sync has been carried over to it.
    for (auto it = awaiting_.begin(); it != awaiting_.end();) {
      if (server_id(*it)) {
        ++counts_["carried over"];
        it = awaiting_.erase(it);
      } else {
        ++it;
      }
    }
    // Every message the server listed is stored as the server's, the kept copy gone.
    for (const auto& [id, m] : box_) {
      if (!lists(id)) continue;
      const auto rows = stored_rows(listed_.at(id).header);
      if (rows.size() == 1 && rows.front().kept_copy) {
        return fault("the server listed " + listed_.at(id).header + " as " + id + ", yet the store holds the kept copy");
      }
    }
    check("the sync");
  }

  // Whether the server changed only the messages of these ids; a fault otherwise.
  bool changed_only(const Mailbox& before, const std::set<std::string>& allowed) {
    for (const auto& [id, m] : before) {
      const auto now = box_.find(id);
      const bool changed = now == box_.end() || now->second.labels != m.labels || now->second.folder != m.folder ||
                           now->second.read != m.read || now->second.flagged != m.flagged;
      if (changed && !allowed.contains(id)) {
        fault("the server changed " + id + " (" + listed_.at(id).header + "), which the user did not act on");
        return false;
      }
    }
    return true;
  }

  // A stored message: its row id, folder, marks, and whether it is the kept copy.
  struct Row {
    std::string id;
    std::string folder_id;
    bool read = false;
    bool flagged = false;
    bool kept_copy = false;
  };

  std::vector<Row> stored_rows(const std::string& header) {
    std::vector<Row> out;
    testing::RawDb db(dir_.path() / "mail.db");
    for (const auto& r : db.rows("SELECT id FROM messages WHERE account_id = '" + account_.id + "'")) {
      auto m = service_->store().get_message(*r[0]);
      if (!m || !*m || (*m)->message_id_header != header) continue;
      out.push_back(Row{(*m)->id, (*m)->folder_id, (*m)->is_read, (*m)->is_flagged, (*m)->kept_copy});
    }
    return out;
  }

  // The user acts on one stored message from its folder's row, or on its whole conversation from
  // that row (marks reach every message of it, a move those the row's folder holds), or takes
  // back the last move.
  void act() {
    const std::vector<std::string> stored = stored_headers();
    if (stored.empty()) return;
    // Half the time one of the user's own sent messages, most often one the server has not
    // listed yet.
    std::vector<std::string> sent, unlisted;
    for (const std::string& h : stored) {
      if (!sent_.contains(h)) continue;
      sent.push_back(h);
      const auto id = server_id(h);
      if (!id || !lists(*id)) unlisted.push_back(h);
    }
    if (!unlisted.empty() && rng_() % 3 != 0) sent = unlisted;
    const std::vector<std::string>& among = !sent.empty() && rng_() % 2 == 0 ? sent : stored;
    // A move of which a message has been deleted for good since has no Undo left.
    if (last_move_ && std::ranges::any_of(last_moved_, [&](const std::string& h) { return !intent_.at(h).place; })) {
      last_move_.reset();
    }
    const bool undo = last_move_ && rng_() % 4 == 0;
    const std::string header = undo ? last_moved_.front() : among[rng_() % among.size()];
    const auto rows = stored_rows(header);
    if (rows.size() != 1) return fault(header + " is stored " + std::to_string(rows.size()) + " times");
    auto message = service_->store().get_message(rows.front().id);
    if (!message || !*message) return fault(header + " could not be read back");
    const Place here = place_of_folder(rows.front().folder_id).value_or(Place::Custom);
    const bool whole = !undo && rng_() % 3 == 0;
    // The messages of the row: the conversation's, as the store threads them, or this one.
    std::map<std::string, Row> members;
    if (whole) {
      auto thread = service_->store().thread_messages((*message)->thread_id);
      if (!thread) return fault("the conversation of " + header + " could not be read");
      for (const Message& m : *thread) {
        if (!m.message_id_header) continue;
        const auto found = stored_rows(*m.message_id_header);
        if (found.size() == 1) members.emplace(*m.message_id_header, found.front());
      }
    } else if (undo) {
      for (const std::string& h : last_moved_) {
        const auto found = stored_rows(h);
        if (found.size() != 1) return fault(h + " is stored " + std::to_string(found.size()) + " times");
        members.emplace(h, found.front());
      }
    } else {
      members.emplace(header, rows.front());
    }
    MessageAction action;
    action.from_folder_id = rows.front().folder_id;
    bool refused = false;  // what the provider turns down, and so changes nothing
    std::string what;
    // What the action makes of a message of the row.
    std::function<void(Intent&, const Row&)> change;
    if (undo) {
      action = testing::undo_of(*last_move_);
      what = "undo of the move to " + last_move_->to_folder_id;
      const std::optional<Place> back = place_of_folder(last_move_->from_folder_id);
      change = [back](Intent& i, const Row&) { i.place = back; };
      // Moved on since: the Undo finds one gone from where the move put it, and moves nothing.
      for (const auto& [h, row] : members) refused = refused || row.folder_id != last_move_->to_folder_id;
    } else {
      // A move takes the messages that lie in the row's folder.
      auto moving = [from = rows.front().folder_id](std::optional<Place> to) {
        return [to, from](Intent& i, const Row& row) {
          if (row.folder_id == from) i.place = to;
        };
      };
      const bool flagged = !intent_.at(header).flagged, read = !intent_.at(header).read;
      switch (rng_() % 6) {
        case 0:
          action.is_flagged = flagged, what = flagged ? "flag" : "unflag";
          change = [flagged](Intent& i, const Row&) { i.flagged = flagged; };
          break;
        case 1:
          action.is_read = read, what = read ? "read" : "unread";
          change = [read](Intent& i, const Row&) { i.read = read; };
          break;
        case 2:
          if (here == Place::Archive || here == Place::Trash) return;
          action.action = std::string(kArchiveAction), what = "archive";
          change = moving(Place::Archive);
          // Gmail keeps a sent message in Sent: no request takes it to the Archive.
          refused = w_.type == ProviderType::Gmail && here == Place::Sent;
          break;
        case 3:
          if (here == Place::Trash) return;
          action.action = std::string(kTrashAction), what = "trash";
          change = moving(Place::Trash);
          break;
        default:
          if (here != Place::Trash) return;
          action.action = std::string(kPermanentDeleteAction), what = "delete for good";
          change = moving(std::nullopt);
          // Gmail's scope lets Tidewell trash mail, not delete it for good.
          refused = w_.type == ProviderType::Gmail;
          break;
      }
    }
    // What each message of the row should be afterwards, and which the server may change.
    std::map<std::string, Intent> wanted;
    std::set<std::string> may_change, not_on_server;
    // The server's copies that lie in the folder of their row, which the action reaches at once
    // (a copy elsewhere, filed after an earlier action that has still to be carried over to it,
    // is reached by that carrying over).
    std::map<std::string, std::string> reachable;
    bool on_kept_copy = false;
    for (const auto& [h, row] : members) {
      Intent want = intent_.at(h);
      change(want, row);
      if (want == intent_.at(h)) continue;
      wanted[h] = want;
      on_kept_copy = on_kept_copy || row.kept_copy;
      if (const auto id = server_id(h)) {
        if (!refused) may_change.insert(*id);
        if (w_.place(box_.at(*id)) == place_of_folder(row.folder_id)) reachable[h] = *id;
      } else {
        not_on_server.insert(h);
      }
    }
    const Mailbox before = box_;
    std::vector<Message> acted_on;
    for (const auto& [h, row] : members) {
      if (auto m = service_->store().get_message(row.id); m && *m) acted_on.push_back(**m);
    }
    auto done = whole ? act_on_thread(*service_, (*message)->thread_id, action)
                      : act_on_messages(*service_, acted_on, rows.front().folder_id, action);
    take_requests();
    std::string step = what + (whole ? " the conversation of " : " ") + header + " from " + place_name(here);
    if (rows.front().kept_copy) step += " (kept copy)";
    if (!not_on_server.empty()) step += " (" + std::to_string(not_on_server.size()) + " not on the server yet)";
    history_.push_back(step + " -> " + (done ? "done" : "\"" + done.error().message + "\""));
    if (refused) {
      if (done) return fault("the provider cannot do this, yet the answer is success");
    } else {
      if (!done) return fault("the action failed");
      for (const auto& [h, id] : reachable) {
        const Intent& was = intent_.at(h);
        const Intent& want = wanted.at(h);
        const auto now = box_.find(id);
        const bool moved = now == box_.end() ? !want.place : w_.place(now->second) == want.place;
        if ((want.place != was.place && !moved) ||
            (now != box_.end() && want.read != was.read && read_on_server(w_, now->second) != want.read) ||
            (now != box_.end() && want.flagged != was.flagged && flagged_on_server(w_, now->second) != want.flagged)) {
          return fault("the action did not reach the server's copy " + id + " of " + h);
        }
      }
      for (const auto& [h, want] : wanted) intent_[h] = want;
      ++counts_[undo ? "undos" : whole ? what + " (conversation)" : what];
      // Acted on where Graph holds no copy yet: the sync that lists the copy carries it over.
      awaiting_.insert(not_on_server.begin(), not_on_server.end());
      if (on_kept_copy) ++counts_["on kept copies"];
      if (!not_on_server.empty()) ++counts_["before the server held them"];
      if (undo) {
        last_move_.reset();
      } else if (*done && !(*done)->messages.empty()) {
        last_move_ = **done;
        last_moved_.clear();
        for (const std::string& h : order_) {
          if (wanted.contains(h)) last_moved_.push_back(h);
        }
      }
    }
    if (!changed_only(before, may_change)) return;
    check("the action");
  }

  // The store and the server against what the user made of every message.
  void check(const std::string& when) {
    std::ostringstream wrong;
    for (const auto& [header, intent] : intent_) {
      const auto rows = stored_rows(header);
      if (!intent.place) {
        if (!rows.empty()) wrong << header << " was deleted for good, yet is stored " << rows.size() << " times; ";
      } else if (rows.size() != 1) {
        wrong << header << " is stored " << rows.size() << " times; ";
      } else {
        const Row& row = rows.front();
        const Intent shown{place_of_folder(row.folder_id), row.read, row.flagged};
        if (shown != intent) wrong << header << " is stored " << intent_text(shown) << ", left " << intent_text(intent) << "; ";
      }
      if (awaiting_.contains(header)) continue;
      const auto id = server_id(header);
      if (!id) continue;
      const ServerMessage& m = box_.at(*id);
      const Intent held{w_.place(m), read_on_server(w_, m), flagged_on_server(w_, m)};
      if (held != intent) wrong << "the server holds " << header << " " << intent_text(held) << ", left " << intent_text(intent) << "; ";
    }
    if (!wrong.str().empty()) fault("after " + when + ": " + wrong.str());
  }

  void fault(const std::string& what) {
    ++faults_;
    ADD_FAILURE() << w_.name << " seed " << seed_ << ": " << what << "\nsteps:\n" << history_text();
  }

  std::map<std::string, Listed> listed_;   // by the server's id
  std::map<std::string, std::int64_t> unlisted_;  // Gmail: sent messages not listed yet, and the steps until they are
  std::vector<std::pair<Listed, std::int64_t>> unfiled_;  // Graph: sent messages not filed yet, and the steps until they are
  std::map<std::string, Intent> intent_;   // by Message-ID
  // The Message-IDs in the order the messages came (a sent one's is random): the choices among
  // them follow the seed alone.
  std::vector<std::string> order_;
  std::set<std::string> awaiting_;         // Message-IDs acted on before the server held them
  std::set<std::string> sent_;             // the Message-IDs of the user's own sent messages
  std::pair<std::string, std::string> next_send_;  // the id and thread Gmail gives the next send
  std::optional<MovedMessages> last_move_;
  std::vector<std::string> last_moved_;  // the Message-IDs the last move took
  std::size_t seen_ = 0;
  int sends_ = 0;
  int filed_ = 0;
  std::map<std::string, std::size_t> counts_;
};

TEST_P(ActionModelPeer, SentMailIsOneMessageWhereverTheServerFilesIt) {
  run_sequences<SendingSequence>(GetParam(), "TIDEWELL_SENT_MODEL", 4, 14);
}

INSTANTIATE_TEST_SUITE_P(Providers, ActionModelPeer, ::testing::Values(gmail_world(), outlook_world()),
                         [](const ::testing::TestParamInfo<World>& info) { return info.param.name; });

}  // namespace
}  // namespace tidewell::service
