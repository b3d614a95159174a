/*
 * Drives a mail backend through a peer's call function and holds its answers to fixed
 * expectations, so differing hosts can be measured by the same table. The peer's store must be
 * filled from contract_seed() first, because the expected counts come from the same constants. The
 * run looks up the long conversation's id, plays the table, then sends the accepted links and last
 * a forced opener failure. The order matters: the peer's list of opened links accumulates and is
 * compared after each of these stages.
 */
#include "contract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tidewell::testhost {
namespace {

using nlohmann::json;

// Two accounts with enough conversations that every inbox together holds more than the most
// `threads` answers, and every message the word "regards" (more hits than `search` answers).
constexpr int kThreadsPerAccount = 2'600;
// Serves as seed size, expected message count and expected number of "kickoff" hits, so all three
// move together.
constexpr int kLongThread = 12;
// With 2,600 per account plus the long conversation this is 5,201, so a request for 10,000 that
// returns 5,000 shows the cap at work and not a store that ran out.
static_assert(2 * kThreadsPerAccount + 1 > 5'000, "the inboxes must hold more than threads answers");
constexpr const char* kOnlyWebAndMail = "Only web and mailto links can be opened";

struct Case {
  std::string name;
  std::string args;  // "{long}" stands for the long conversation's id
  // Empty means the call must succeed.
  std::optional<std::string> error;                           // the exact rejection text
  // Called without a test for empty, so a row that expects success must supply one; an empty
  // std::function would throw.
  std::function<void(const json& result)> check = nullptr;    // for a success
};

// Parses without exceptions: bad JSON is recorded as a failure and the discarded value is still
// returned, which the checks then reject as neither array nor object.
json parse(const Answer& answer) {
  json value = json::parse(answer.text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "not JSON: " << answer.text;
  return value;
}

// The ASSERT inside leaves just the returned lambda, so a mismatch fails this row and the table
// goes on.
std::function<void(const json&)> array_of(std::size_t count) {
  return [count](const json& r) {
    ASSERT_TRUE(r.is_array());
    EXPECT_EQ(r.size(), count);
  };
}

// Newest first by the conversations' last message, all of `account` when one is named.
std::function<void(const json&)> threads_of(std::size_t count, std::string account = "") {
  // Both values are captured by copy because the lambda runs after threads_of has returned.
  return [count, account](const json& r) {
    ASSERT_TRUE(r.is_array());
    EXPECT_EQ(r.size(), count);
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (!account.empty()) {
        EXPECT_EQ(r[i]["account_id"], account);
      }
      if (i > 0) {
        const auto& before = r[i - 1]["last_message_at"];
        const auto& now = r[i]["last_message_at"];
        ASSERT_TRUE(before.is_string() && now.is_string());
        // Timestamps are compared as text, which follows time only while they share one
        // fixed-width format. Equal neighbours pass.
        EXPECT_GE(before.get<std::string>(), now.get<std::string>()) << "order at " << i;
      }
    }
  };
}

std::string args_error(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Key and command each appear twice: missing("q", "search") gives "invalid args `q` for command
// `search`: command search missing required key q".
std::string missing(const std::string& key, const std::string& command) {
  return args_error(key, command, "command " + command + " missing required key " + key);
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, since an empty one matches at every position and
// the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<Case> cases() {
  std::size_t starred = 0;
  // Expects every seventh conversation to be starred, counting from 0: 0, 7, up to 2,597, which
  // makes 372 per account. The long conversation is not counted.
  for (int t = 0; t < kThreadsPerAccount; ++t) starred += t % 7 == 0 ? 1 : 0;
  return {
      // Names are matched exactly.
      {"Accounts", "{}", "Command Accounts not found"},
      {"accounts ", "{}", "Command accounts  not found"},
      {"no_such_command", "{}", "Command no_such_command not found"},

      {"accounts", "{}", std::nullopt,
       [](const json& r) {
         ASSERT_TRUE(r.is_array());
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0]["id"], "acc_1");  // oldest first
         EXPECT_EQ(r[1]["id"], "acc_2");
         std::vector<std::string> keys;
         for (const auto& [key, value] : r[0].items()) keys.push_back(key);
         // The JSON library keeps object keys sorted, so this list must be alphabetical whatever
         // order the peer sent. Comparing whole lists makes an extra key fail as well as a missing
         // one.
         EXPECT_EQ(keys, (std::vector<std::string>{"connection_status", "email", "id", "last_sync_at", "name",
                                                   "provider_type"}));
       }},

      {"folders", "{}", std::nullopt, array_of(14)},
      {"folders", R"({"accountId":null})", std::nullopt, array_of(14)},
      {"folders", R"({"accountId":"acc_2"})", std::nullopt,
       [](const json& r) {
         std::vector<std::string> names;
         for (const auto& f : r) {
           EXPECT_EQ(f["account_id"], "acc_2");
           names.push_back(f["name"].get<std::string>());
         }
         // The order is part of the contract here, and these seven names for each of two accounts
         // give the 14 expected above.
         EXPECT_EQ(names, (std::vector<std::string>{"Archive", "Drafts", "INBOX", "Projects", "Sent", "Starred",
                                                    "Trash"}));
       }},
      {"folders", R"({"accountId":"nobody"})", std::nullopt, array_of(0)},
      {"folders", R"({"accountId":true})", args_error("accountId", "folders", "invalid type: boolean `true`, expected a string")},

      // threads: 500 unless asked, never more than 5,000.
      {"threads", "{}", std::nullopt, threads_of(500)},
      {"threads", R"({"folderId":null,"accountId":null})", std::nullopt, threads_of(500)},
      {"threads", R"({"limit":10000})", std::nullopt, threads_of(5000)},
      {"threads", R"({"limit":0})", std::nullopt, array_of(0)},
      {"threads", R"({"accountId":"acc_2"})", std::nullopt, threads_of(500, "acc_2")},
      {"threads", R"({"accountId":"acc_2","limit":5000})", std::nullopt, threads_of(kThreadsPerAccount, "acc_2")},
      {"threads", R"({"folderId":"acc_1_inbox","limit":3})", std::nullopt, threads_of(3, "acc_1")},
      {"threads", R"({"folderId":""})", std::nullopt, array_of(0)},
      {"threads", R"({"folderId":"acc_1_starred","limit":5000})", std::nullopt,
       [starred](const json& r) {
         ASSERT_EQ(r.size(), starred);
         for (const auto& t : r) EXPECT_EQ(t["is_flagged"], true);
       }},
      {"threads", R"({"limit":-1})", args_error("limit", "threads", "invalid value: integer `-1`, expected u64")},
      {"threads", R"({"limit":"5"})", args_error("limit", "threads", "invalid type: string \"5\", expected u64")},
      {"threads", R"({"limit":1.5})", args_error("limit", "threads", "invalid type: floating point `1.5`, expected u64")},
      {"threads", R"({"folderId":7})", args_error("folderId", "threads", "invalid type: integer `7`, expected a string")},

      // thread
      {"thread", "{}", missing("id", "thread")},
      {"thread", R"({"id":null})", args_error("id", "thread", "invalid type: null, expected a string")},
      {"thread", R"({"id":"th_missing"})", "thread th_missing"},
      {"thread", R"({"id":"{long}"})", std::nullopt,
       [](const json& r) {
         ASSERT_TRUE(r.is_object());
         EXPECT_EQ(r["thread"]["message_count"], kLongThread);
         // Must stop on a wrong size, because the reads of index 0 and 11 below are undefined on a
         // shorter constant array.
         ASSERT_EQ(r["messages"].size(), static_cast<std::size_t>(kLongThread));
         EXPECT_EQ(r["messages"][0]["id"], "acc_1_long_m0");  // oldest first
         EXPECT_EQ(r["messages"][kLongThread - 1]["id"], "acc_1_long_m" + std::to_string(kLongThread - 1));
       }},

      // search: 200 unless asked, never more than 1,000.
      {"search", "{}", missing("q", "search")},
      {"search", R"({"q":"regards"})", std::nullopt, array_of(200)},
      {"search", R"({"q":"regards","limit":5000})", std::nullopt, array_of(1000)},
      {"search", R"({"q":"regards","limit":null})", std::nullopt, array_of(200)},
      {"search", R"({"q":"kickoff"})", std::nullopt,
       [](const json& r) {
         // Search answers one hit per message, so a single conversation yields 12.
         ASSERT_EQ(r.size(), static_cast<std::size_t>(kLongThread));
         for (const auto& hit : r) EXPECT_EQ(hit["account_id"], "acc_1");
       }},
      {"search", R"({"q":"regards","limit":-3})", args_error("limit", "search", "invalid value: integer `-3`, expected u64")},
      {"search", R"({"q":"regards","limit":"5"})", args_error("limit", "search", "invalid type: string \"5\", expected u64")},

      // open_link: refusals (nothing is opened; checked after the table).
      {"open_link", "{}", missing("url", "open_link")},
      {"open_link", R"({"url":"file:///etc/passwd"})", kOnlyWebAndMail},
      {"open_link", R"x({"url":"javascript:alert(1)"})x", kOnlyWebAndMail},
      {"open_link", R"({"url":"http:example.com"})", kOnlyWebAndMail},
      {"open_link", R"({"url":"http:/example.com"})", kOnlyWebAndMail},
      {"open_link", R"({"url":" https://example.com"})", kOnlyWebAndMail},
      {"open_link", R"({"url":"tel:+4312345"})", kOnlyWebAndMail},
      {"open_link", R"({"url":"data:text/html,hi"})", kOnlyWebAndMail},
      {"open_link", R"({"url":"mailto:a@example.org?attach=/etc/passwd"})", kOnlyWebAndMail},
      {"open_link", R"({"url":"mailto:a@example.org?subject=Hi&ATTACHMENT=~/.ssh/id_rsa"})", kOnlyWebAndMail},
      {"open_link", R"({"url":"mailto:a@example.org?%61ttach=/etc/passwd"})", kOnlyWebAndMail},
      {"open_link", R"({"url":"mailto:a@example.org?body=x#&attach=/etc/passwd"})", kOnlyWebAndMail},
  };
}

// Accepted links, each handed over exactly as sent.
const std::vector<std::string> kOpened = {
    "https://example.com/a?b=c",
    "HTTPS://Example.COM/Path",
    "http://example.com",
    "https://",
    "mailto:",
    "MAILTO:someone@example.org",
    "mailto:a@example.org?Subject=Hello%20there&body=Hi&CC=c@example.org&bcc=d@example.org&To=e@example.org"
    "&In-Reply-To=%3Cm1%40example.org%3E",
    "mailto:a@example.org?%73ubject=encoded%20key",
};

}  // namespace

SeedOptions contract_seed() {
  SeedOptions options;
  options.accounts = 2;
  options.threads = kThreadsPerAccount;
  // Gives 5,212 messages with the long conversation, well above the 1,000 search cap, and leaves
  // the long one recognisable by its message count.
  options.messages_per_thread = 1;
  options.long_thread = kLongThread;
  return options;
}

// Expects a peer that has opened no links yet. An ASSERT directly in this function ends the whole
// run, unlike one inside a row's check.
void run_command_contract(const ContractPeer& peer) {
  // The long conversation's id, as the store assigned it.
  const Answer inbox = peer.call("threads", R"({"folderId":"acc_1_inbox","limit":5000})");
  ASSERT_TRUE(inbox.ok) << inbox.text;
  std::string long_id;
  for (const auto& t : json::parse(inbox.text)) {
    // Either the subject or the count of 12 identifies it. The account holds at most 2,601
    // conversations, so the limit of 5,000 cannot cut it off.
    if (t["subject"] == "Re: Project kickoff: the long thread" || t["message_count"] == kLongThread) {
      long_id = t["id"].get<std::string>();
    }
  }
  ASSERT_FALSE(long_id.empty());

  for (const Case& c : cases()) {
    const std::string args = replace_all(c.args, "{long}", long_id);
    SCOPED_TRACE(c.name + " " + args);
    const Answer answer = peer.call(c.name, args);
    if (c.error) {
      EXPECT_FALSE(answer.ok) << answer.text;
      EXPECT_EQ(answer.text, *c.error);
    } else {
      // A refusal has no JSON result to check, so the run ends here with the error text.
      ASSERT_TRUE(answer.ok) << answer.text;
      c.check(parse(answer));
    }
  }
  // Has to come before the accepted links are sent, as those fill the same list.
  EXPECT_TRUE(peer.opened_uris().empty()) << "a refused link was opened";

  for (const std::string& url : kOpened) {
    SCOPED_TRACE(url);
    const Answer answer = peer.call("open_link", json{{"url", url}}.dump());
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  // Compares the full list, so a changed letter case, a decoded escape, a repeat or a different
  // order fails.
  EXPECT_EQ(peer.opened_uris(), kOpened);

  // The opener's failure reaches the page with the text it can act on.
  peer.set_open_failure("No application is registered as handling this file");
  const Answer failed = peer.call("open_link", R"({"url":"https://example.com/x"})");
  // Cleared right after the one call so that the failure does not carry over to later calls on
  // this peer.
  peer.set_open_failure(std::nullopt);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text,
            "Could not open your browser (No application is registered as handling this file). Use Copy link and "
            "paste it into a browser.");
  // A failed open must not be listed, so the count stays at the eight accepted links.
  EXPECT_EQ(peer.opened_uris().size(), kOpened.size());
}

}  // namespace tidewell::testhost
