// The accounts table: secrets masked, lenient reading, times, status and cascading removal.
#include <gtest/gtest.h>

#include <algorithm>

#include "records/json.h"
#include "store_fixture.h"

namespace tidewell::testing {
namespace {

using Accounts = StoreTest;
// The marker as an owning string, used in the expected values wherever a secret was given.
const std::string kMarker(kSecretMarker);

TEST_F(Accounts, SecretsAreReplacedByTheMarkerAndNothingElse) {
  // Pairs what the caller saves with what the table may hold afterwards.
  struct Case {
    const char* name;
    AuthConfig given;
    AuthConfig stored;
  };
  OAuthTokenData full{"client", "secret", "access", "refresh", at(kBase, 5), {"mail", "profile"}};
  // Secrets that were never given have to stay absent: a marker in their place would claim that
  // one exists.
  OAuthTokenData bare{"client", std::nullopt, "access", std::nullopt, std::nullopt, {}};
  // An empty password is still a password that was set, so it is masked, unlike the missing one
  // below.
  ImapSmtpConfig empty_password{"imap", 993, true, false, "smtp", 587, false, true, "user", ""};
  ImapSmtpConfig no_password = empty_password;
  no_password.password = std::nullopt;
  const Case cases[] = {
      {"oauth with every secret", full,
       OAuthTokenData{"client", kMarker, kMarker, kMarker, at(kBase, 5), {"mail", "profile"}}},
      {"oauth without secret or refresh", bare, OAuthTokenData{"client", std::nullopt, kMarker, std::nullopt, std::nullopt, {}}},
      {"empty password", empty_password, [&] { auto c = empty_password; c.password = kMarker; return c; }()},
      {"no password", no_password, no_password},
      {"mock", MockAuth{}, MockAuth{}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an id and an address of its own, because the table takes an address only
    // once.
    Account account = imap_account("acc" + std::to_string(n), "user" + std::to_string(n) + "@example.org");
    ++n;
    account.auth_config = c.given;
    ASSERT_TRUE(store().upsert_account(account));
    EXPECT_EQ(account.auth_config, c.given);  // the caller's value is untouched

    // Reads the column directly. Going through get_account alone would not show whether the
    // masking happens on writing or only on reading.
    std::string text = raw().text("SELECT auth_config_json FROM accounts WHERE id = '" + account.id + "'");
    EXPECT_EQ(text, auth_config_to_json(c.stored));
    // The quotes belong to the search text, so it matches a whole JSON string and not a longer key
    // that merely contains the word.
    for (const char* secret : {"\"secret\"", "\"access\"", "\"refresh\""}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    auto back = store().get_account(account.id);
    // The first test is for a failed read, the second for a missing account.
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->auth_config, c.stored);
    // Saving what was read back stores the same text again.
    ASSERT_TRUE(store().upsert_account(**back));
    EXPECT_EQ(raw().text("SELECT auth_config_json FROM accounts WHERE id = '" + account.id + "'"), text);
  }
}

// A second save with the same id updates the row instead of adding one, and created_at is the one
// field it leaves alone.
TEST_F(Accounts, SavingAgainKeepsTheFirstCreationTimeAndTakesEverythingElse) {
  Account first = imap_account("a", "a@example.org");
  ASSERT_TRUE(store().upsert_account(first));
  Account second = first;
  second.name = "Renamed";
  second.email = "new@example.org";
  second.provider_type = ProviderType::Gmail;
  second.connection_status = ConnectionStatus::Error;
  second.last_sync_at = at(kBase + 60);
  second.unread_count = 7;
  // An hour later than the first value; the listing must not show it.
  second.created_at = at(kBase + 3600);
  second.updated_at = at(kBase + 7200);
  ASSERT_TRUE(store().upsert_account(second));

  auto all = store().list_accounts();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  Account expected = second;
  expected.created_at = first.created_at;
  // The fixture's settings with the marker in place of the password.
  expected.auth_config = ImapSmtpConfig{"imap.example.org", 993, true, false, "smtp.example.org", 465, true, false,
                                        "a@example.org", kMarker};
  EXPECT_EQ(all->front(), expected);
  check_counters_at_end_ = false;  // unread_count 7 is the caller's own figure
}

TEST_F(Accounts, AnAddressHeldByAnotherAccountIsRefused) {
  ASSERT_TRUE(store().upsert_account(imap_account("a", "same@example.org")));
  // Compares the whole store before and after, so a refused save that left a partial change would
  // be noticed.
  auto before = snapshot(raw());
  Account other = imap_account("b", "same@example.org");
  auto result = store().upsert_account(other);
  ASSERT_FALSE(result);
  // Only a clash of ids turns into an update. A clash of addresses is passed on as SQLite's own
  // constraint error.
  EXPECT_EQ(result.error(), storage_error_from_sqlite("UNIQUE constraint failed: accounts.email"));
  EXPECT_EQ(snapshot(raw()), before);
}

TEST_F(Accounts, TimesAreStoredWithTheFewestFractionDigitsAndAnyOffsetReadsBack) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  };
  const std::int64_t t = 1'709'622'489;  // 2024-03-05T07:08:09Z
  // Fractions are written in groups of three digits, so 120,000,000 ns becomes ".120" and not
  // ".12", and a whole second has no fraction at all.
  const Case cases[] = {{0, "2024-03-05T07:08:09+00:00"},
                        {120'000'000, "2024-03-05T07:08:09.120+00:00"},
                        {123'456'000, "2024-03-05T07:08:09.123456+00:00"},
                        {987'654'321, "2024-03-05T07:08:09.987654321+00:00"}};
  for (const auto& c : cases) {
    Account a = imap_account("a", "a@example.org");
    a.created_at = a.updated_at = at(t, c.nanos);
    a.last_sync_at = at(t, c.nanos);
    ASSERT_TRUE(store().upsert_account(a));
    // Checks the stored text itself, since reading it back as a time would hide the number of
    // digits.
    EXPECT_EQ(raw().rows("SELECT updated_at, last_sync_at FROM accounts"), (std::vector<Row>{{c.text, c.text}}));
  }
  // Both texts name the same moment as t: 09:08:09 at +02:00 is 07:08:09 UTC. They are written
  // past the store, which itself writes only +00:00.
  for (const char* other : {"2024-03-05T09:08:09+02:00", "2024-03-05T07:08:09Z"}) {
    raw().exec(std::string("UPDATE accounts SET updated_at = '") + other + "', last_sync_at = '" + other + "'");
    auto back = store().get_account("a");
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->updated_at, at(t));
    EXPECT_EQ((*back)->last_sync_at, at(t));
  }
}

// Reading never fails on these texts: each column has a fallback, so one odd value does not hide
// the account.
TEST_F(Accounts, UnrecognisedColumnTextsReadAsFixedFallbacks) {
  ASSERT_TRUE(store().upsert_account(imap_account("a", "a@example.org")));
  struct Case {
    const char* column;
    // A complete SQL literal with its own quotes, as it is pasted into the UPDATE below.
    const char* value;
    // The lambdas capture nothing, so they fit a plain function pointer. The two times enclose the
    // read, for columns that fall back to the current time.
    void (*check)(const Account&, Timestamp before, Timestamp after);
  };
  // The names are matched in exact case: 'gmail' is recognised, but 'Gmail' falls back to
  // ImapSmtp, and even 'Error' reads as Connected.
  const Case cases[] = {
      {"provider_type", "'gmail'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.provider_type, ProviderType::Gmail); }},
      {"provider_type", "'outlook'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.provider_type, ProviderType::Outlook); }},
      {"provider_type", "'Gmail'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.provider_type, ProviderType::ImapSmtp); }},
      {"connection_status", "'syncing'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.connection_status, ConnectionStatus::Syncing); }},
      {"connection_status", "'idle'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.connection_status, ConnectionStatus::Idle); }},
      {"connection_status", "'Syncing'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.connection_status, ConnectionStatus::Connected); }},
      {"connection_status", "'Error'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.connection_status, ConnectionStatus::Connected); }},
      {"auth_config_json", "'not json'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.auth_config, AuthConfig{MockAuth{}}); }},
      {"auth_config_json", "'{\"auth_type\":\"mock\"} x'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.auth_config, AuthConfig{MockAuth{}}); }},
      {"last_sync_at", "'yesterday'", [](const Account& a, Timestamp, Timestamp) { EXPECT_EQ(a.last_sync_at, std::nullopt); }},
      {"created_at", "''", [](const Account& a, Timestamp before, Timestamp after) {
         // An unreadable creation time becomes the time of the read, which can only be pinned down
         // between the two clock readings.
         EXPECT_GE(a.created_at, before);
         EXPECT_LE(a.created_at, after);
       }},
      {"updated_at", "'soon'", [](const Account& a, Timestamp before, Timestamp after) {
         EXPECT_GE(a.updated_at, before);
         EXPECT_LE(a.updated_at, after);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    // Saving again undoes the previous case's damage, except in created_at, which an update keeps.
    // Only the updated_at case comes after that one, and it does not look at created_at.
    ASSERT_TRUE(store().upsert_account(imap_account("a", "a@example.org")));
    raw().exec(std::string("UPDATE accounts SET ") + c.column + " = " + c.value);
    // Taken just before the listing and not before the UPDATE, because the fallback time arises
    // while the row is read.
    Timestamp before = now_utc();
    auto all = store().list_accounts();
    Timestamp after = now_utc();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    c.check(all->front(), before, after);
  }
}

TEST_F(Accounts, ARowBreakingTheStrictReadsFailsTheListing) {
  ASSERT_TRUE(store().upsert_account(imap_account("a", "a@example.org")));
  // The count must be an integer that fits 32 unsigned bits: -1 is below the range, 4294967296 is
  // one above it, and 1.5 is no integer. The last two put a blob where text belongs. Unlike the
  // text 'yesterday', which reads as no time, a blob in last_sync_at is an error.
  for (const char* damage : {"unread_count = -1", "unread_count = 4294967296", "unread_count = 1.5", "name = x'41'",
                             "last_sync_at = x'00'"}) {
    SCOPED_TRACE(damage);
    raw().exec(std::string("UPDATE accounts SET ") + damage);
    auto listed = store().list_accounts();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, ErrorKind::Storage);
    // False here means a failed read; a missing account would be a success that holds nothing.
    EXPECT_FALSE(store().get_account("a"));
    // Overwrites the damaged column so that the next case starts from a readable row.
    ASSERT_TRUE(store().upsert_account(imap_account("a", "a@example.org")));
  }
}

TEST_F(Accounts, ListingIsOldestFirstAndLookupIsExact) {
  Account late = imap_account("late", "late@example.org");
  // The later account is saved first, so a listing in order of insertion would fail the check.
  late.created_at = at(kBase + 10);
  Account early = imap_account("early", "early@example.org");
  early.created_at = at(kBase - 10);
  ASSERT_TRUE(store().upsert_account(late));
  ASSERT_TRUE(store().upsert_account(early));
  auto all = store().list_accounts();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "early");
  EXPECT_EQ((*all)[1].id, "late");
  // An unknown id is a successful lookup without an account, not an error. The id has to match in
  // letter case too, as the next line shows.
  EXPECT_EQ(store().get_account("nobody"), Result<std::optional<Account>>(std::nullopt));
  EXPECT_EQ(store().get_account("LATE"), Result<std::optional<Account>>(std::nullopt));
}

TEST_F(Accounts, SyncStatusKeepsTheLastSuccessfulTime) {
  ASSERT_TRUE(store().upsert_account(imap_account("a", "a@example.org")));
  // Read before the update, as a lower bound for the time that the store takes from the clock
  // itself.
  Timestamp before = now_utc();
  ASSERT_TRUE(store().set_account_sync_status("a", true));
  auto ok = store().get_account("a");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->connection_status, ConnectionStatus::Connected);
  ASSERT_TRUE((*ok)->last_sync_at);
  EXPECT_GE(*(*ok)->last_sync_at, before);
  // A successful sync writes one and the same time into both columns.
  EXPECT_EQ((*ok)->updated_at, *(*ok)->last_sync_at);

  ASSERT_TRUE(store().set_account_sync_status("a", false));
  auto failed = store().get_account("a");
  ASSERT_TRUE(failed && *failed);
  EXPECT_EQ((*failed)->connection_status, ConnectionStatus::Error);
  // A failed sync changes the status and updated_at, but the time of the last success stays.
  EXPECT_EQ((*failed)->last_sync_at, (*ok)->last_sync_at);
  // Not strictly greater, since two quick updates may get the same clock reading.
  EXPECT_GE((*failed)->updated_at, (*ok)->updated_at);
  EXPECT_TRUE(store().set_account_sync_status("nobody", true));  // no row: nothing to do
}

TEST_F(Accounts, RemovingAnAccountLeavesNothingOfItBehind) {
  add_two_accounts();
  // Gives each account two messages in different folders, the first with an attachment: a1 and a2,
  // b1 and b2. The rows of b show whether the removal reaches too far.
  for (const std::string account : {"a", "b"}) {
    Message m = message(account + "1", account, account + "-inbox", 1);
    m.attachments = {Attachment{account + "-att", m.id, "f.txt", "text/plain", 1, std::nullopt, "YQ=="}};
    m.has_attachments = true;
    store_ok(m);
    store_ok(message(account + "2", account, account + "-archive", 2));
  }
  // Inserted with raw SQL, which ties message a1 to a label of the same account, so a row exists
  // that depends on both.
  raw().exec("INSERT INTO labels VALUES ('l', 'a', 'Work', '#fff'); INSERT INTO message_labels VALUES ('a1', 'l')");
  auto removed = store().delete_account_row("a");
  ASSERT_TRUE(removed) << removed.error().message;
  // The messages that went with it are named, so that the search index can drop them too.
  std::sort(removed->begin(), removed->end());
  EXPECT_EQ(*removed, (std::vector<std::string>{"a1", "a2"}));
  for (const char* table : {"folders", "threads", "messages", "labels"}) {
    EXPECT_EQ(raw().number(std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id = 'a'"), 0) << table;
  }
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM attachments WHERE id = 'a-att'"), 0);
  // The whole table can be counted, because the only link in it belonged to a1.
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM message_labels"), 0);
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM messages WHERE account_id = 'b'"), 2);
  // Removing an unknown account succeeds and names no messages.
  auto nobody = store().delete_account_row("nobody");
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->empty());

  // Counts stay right for what remains.
  store_ok(message("b3", "b", "b-inbox", 3));
  expect_store_invariants(raw());
}

}  // namespace
}  // namespace tidewell::testing
