// The sign-in commands without any identity provider: which providers are ready, the errors
// that answer before a sign-in starts, cancelling and the time limit on the loopback wait, and
// what follows a sign-in (the first sync and its timing lines).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/sign_in_commands.h"
#include "signin/command_fixture.h"
#include "signin/duration_text.h"
#include "signin/first_sync.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {

using testing::CommandFixture;
using testing::EnvGuard;
using testing::loopback_port;
using testing::port_accepts;
using testing::query_parameter;
using testing::url_of_payload;

// The lines the program's own target writes while `body` runs.
std::string desktop_log_while(const std::function<void()>& body) {
  // Both install calls lie outside the capture: the filter is in place before `body` runs, and the
  // default comes back only after the text is taken. A caller can therefore compare the result
  // with an empty string to prove that `body` logged nothing.
  log::install(*log::Filter::parse("tidewell=info"), false);
  ::testing::internal::CaptureStdout();
  body();
  std::string out = ::testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse(log::kDefaultFilter), false);
  return out;
}

// Opens the service but registers no commands. Each test puts its own set into `table_` before the
// first `call`, since the redirect limit, the client ids and the endpoints are fixed at
// registration.
class SignInCommandTest : public CommandFixture {
 protected:
  void SetUp() override { open_service(KeyringStore(nullptr, true)); }

  // Registers the commands with no built-in client and the given redirect limit.
  void add_commands(std::chrono::milliseconds limit = std::chrono::seconds(30), auth::BuiltinClients builtin = {}) {
    // The default limit of 30 seconds is for tests in which something else ends the wait. A test
    // that lets the wait run out passes a short limit, because it really sits through that time.
    SignInCommandOptions options;
    options.builtin_clients = std::move(builtin);
    options.sign_in.redirect_limit = limit;
    // Nothing may reach a real service.
    options.endpoints.google_auth_url = "https://127.0.0.1:9/auth";
    // Port 9 on the loopback address keeps a token request on this machine, should a test ever get
    // that far. The authorization addresses are only compared as text in the link.
    options.endpoints.google_token_url = "https://127.0.0.1:9/token";
    options.endpoints.microsoft_auth_url = "https://127.0.0.1:9/authorize";
    options.endpoints.microsoft_token_url = "https://127.0.0.1:9/token";
    add_sign_in_commands(table_, std::move(options));
  }

  // `sign_in` returns only when the sign-in is over, so it needs a thread of its own while the
  // test goes on. The arguments are moved into the lambda to live as long as the call. A future
  // from `std::async` waits in its destructor, so a test that stops early still lasts until the
  // sign-in ends.
  std::future<CommandOutcome> start_sign_in(std::string args) {
    return std::async(std::launch::async, [this, args = std::move(args)] { return call("sign_in", args); });
  }

  // The listener port of the `count`-th sign-in, from the URL the page was given.
  std::uint16_t port_of_sign_in(int count) {
    // Events are counted from 1 over the whole test, so `count` is 2 for the second sign-in even
    // when the first is still waiting.
    auto payload = desktop_.wait_for_event("sign_in_url", count);
    if (!payload) {
      // An ASSERT cannot be used in a function that returns a value. The failure is recorded here
      // and 0 is returned, which the callers turn into a stop with `ASSERT_NE(port, 0)`.
      ADD_FAILURE() << "no sign_in_url event number " << count;
      return 0;
    }
    auto redirect = query_parameter(url_of_payload(*payload), "redirect_uri");
    return redirect ? loopback_port(*redirect) : 0;
  }
};

// A provider is ready when a built-in client id or its environment variable holds more than
// blanks. Each case fills a fresh table, so the registrations do not meet.
TEST_F(SignInCommandTest, ReadinessFollowsTheBuiltInClientsAndTheEnvironment) {
  struct Case {
    const char* builtin_google;
    const char* google_env;
    const char* microsoft_env;
    const char* answer;
  };
  // In the third case the built-in Google id is a byte order mark and a space, and the variable is
  // a space and a tab. Both count as absent, so Google is not ready, while "ms-client" alone makes
  // Microsoft ready.
  const Case cases[] = {
      {"", nullptr, nullptr, R"({"google":false,"microsoft":false})"},
      {"builtin.apps", nullptr, "  ", R"({"google":true,"microsoft":false})"},
      {"\xEF\xBB\xBF ", " \t", "ms-client", R"({"google":false,"microsoft":true})"},
      {"", "env-google", nullptr, R"({"google":true,"microsoft":false})"},
  };
  for (const Case& c : cases) {
    CommandTable table;
    SignInCommandOptions options;
    options.builtin_clients.google_client_id = c.builtin_google;
    add_sign_in_commands(table, std::move(options));
    // The variables are set after the commands were added, yet "env-google" still makes Google
    // ready. This pins that the environment is read when the command runs, not at registration.
    EnvGuard google(auth::kGoogleClientIdVariable.data(), c.google_env);
    EnvGuard microsoft(auth::kMicrosoftClientIdVariable.data(), c.microsoft_env);
    auto answer = table.find("sign_in_ready")->body(CommandArgs{"sign_in_ready", "{}"}, {state_, desktop_});
    EXPECT_EQ(answer, c.answer) << c.builtin_google << " / " << (c.google_env ? c.google_env : "unset");
  }
}

// Every refusal here must come before the link is announced or the browser is opened, which the
// two checks at the end prove for all five calls together.
TEST_F(SignInCommandTest, ConfigurationErrorsAnswerBeforeAnythingStarts) {
  add_commands();
  // Both variables are unset first. A developer's machine that has a client id set would otherwise
  // pass the configuration check and start a real wait.
  EnvGuard google(auth::kGoogleClientIdVariable.data(), nullptr);
  EnvGuard microsoft(auth::kMicrosoftClientIdVariable.data(), nullptr);
  struct Case {
    const char* args;
    const char* answer;
  };
  // The order of the checks shows in the cases. "Yahoo" comes with a client id, so only the
  // provider can be at fault, and the answer quotes it in lower case. "Microsoft" with a capital
  // is recognised and fails later, for want of a client id.
  const Case cases[] = {
      {"{}", "invalid args `provider` for command `sign_in`: command sign_in missing required key provider"},
      {R"({"provider":"Yahoo","clientId":"x"})", "Unsupported OAuth provider 'yahoo'. Supported: google, microsoft"},
      {R"({"provider":"Microsoft"})",
       "Microsoft sign-in isn't set up yet: paste an OAuth client ID above, or set MICROSOFT_CLIENT_ID and restart "
       "the app."},
      // White space is no client id; with no built-in client there is nothing to sign in with.
      {R"({"provider":"google","clientId":" \t "})",
       "Google sign-in isn't set up yet: paste an OAuth client ID above, or set GOOGLE_CLIENT_ID and restart the "
       "app."},
  };
  for (const Case& c : cases) EXPECT_EQ(call("sign_in", c.args), std::unexpected(std::string(c.answer))) << c.args;

  // A number where text is expected is refused as a bad argument, not treated as a missing client
  // id. Only the start of the message is pinned.
  auto typed = call("sign_in", R"({"provider":"google","clientId":7})");
  ASSERT_FALSE(typed);
  EXPECT_TRUE(typed.error().starts_with("invalid args `clientId` for command `sign_in`: ")) << typed.error();
  EXPECT_TRUE(desktop_.events().empty());
  EXPECT_TRUE(desktop_.opened().empty());
}

// The typed client id gets the call past the configuration check, so the endpoint is the only
// thing left to fail. No link may be announced for it.
TEST_F(SignInCommandTest, AnAuthorizationEndpointThatIsNoUrlFailsBeforeTheBrowser) {
  SignInCommandOptions options;
  options.endpoints.google_auth_url = "not a url";
  add_sign_in_commands(table_, std::move(options));
  auto answer = call("sign_in", R"({"provider":"google","clientId":"typed-id"})");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Invalid auth endpoint URL: ")) << answer.error();
  EXPECT_TRUE(desktop_.events().empty());
  EXPECT_TRUE(desktop_.opened().empty());
}

// The call runs on the test's own thread and blocks for the full second, so everything after it
// looks at the state once the sign-in is over.
TEST_F(SignInCommandTest, TheWaitEndsAfterTheLimitWithTheListenerClosed) {
  add_commands(std::chrono::seconds(1));
  auto answer = call("sign_in", R"({"provider":"microsoft","clientId":"ms-client"})");
  EXPECT_EQ(answer, std::unexpected(std::string("OAuth loopback callback timed out after 1s")));

  // The link must be announced even though the browser was opened, because the page offers it as
  // well. Exactly one event also means that the timeout itself sends none.
  auto events = desktop_.events();
  ASSERT_EQ(events.size(), 1u) << "the browser opened, so the page was only given the link";
  EXPECT_EQ(events[0].name, "sign_in_url");
  const std::string url = url_of_payload(events[0].payload);
  EXPECT_EQ(desktop_.opened(), std::vector<std::string>{url}) << "the system browser gets the same link";
  EXPECT_TRUE(url.starts_with("https://127.0.0.1:9/authorize?client_id=ms-client&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << url;
  const std::uint16_t port = loopback_port(query_parameter(url, "redirect_uri").value_or(""));
  ASSERT_NE(port, 0) << url;
  EXPECT_NE(port, 8793) << "the listener's own port, never the default";
  // The port is taken from the link and tried after the call returned. A connection that still
  // succeeded would mean the listener outlived its sign-in.
  EXPECT_FALSE(port_accepts(port));
  EXPECT_TRUE(state_.mail->store().list_accounts()->empty());
}

// Two sign-ins wait at the same time and one cancel is sent. It must end the second and leave the
// first alone, which is checked by their ports as well as by their answers.
TEST_F(SignInCommandTest, CancelStopsOnlyTheLatestSignInAndFreesItsPort) {
  // The limit has to outlast every step up to the check that the first port still accepts. A
  // shorter one could end the first sign-in by itself and fail the test on a slow machine.
  add_commands(std::chrono::seconds(3));
  EXPECT_EQ(call("cancel_sign_in", "{}"), "null") << "nothing to cancel yet";

  auto first = start_sign_in(R"({"provider":"google","clientId":"id-1"})");
  // Waiting for the first link before starting the second sign-in fixes their order. Without it
  // either thread could register last, and "the latest" would be a matter of chance.
  const std::uint16_t first_port = port_of_sign_in(1);
  auto second = start_sign_in(R"({"provider":"google","clientId":"id-2"})");
  const std::uint16_t second_port = port_of_sign_in(2);
  ASSERT_NE(first_port, 0);
  ASSERT_NE(second_port, 0);
  EXPECT_NE(first_port, second_port);
  EXPECT_TRUE(port_accepts(second_port));

  EXPECT_EQ(call("cancel_sign_in", "{}"), "null");
  // Two seconds is less than the limit of three, so a sign-in that is ready by now did not simply
  // time out. The error text then confirms the cause.
  ASSERT_EQ(second.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "a cancel ends the wait at once";
  EXPECT_EQ(second.get(), std::unexpected(std::string("Sign-in cancelled")));
  EXPECT_FALSE(port_accepts(second_port));

  // The earlier sign-in was not cancelled: it still listens, then ends by its own limit.
  EXPECT_TRUE(port_accepts(first_port));
  // `get` blocks here until the first sign-in reaches its own limit, so its port is tried again
  // only after that.
  EXPECT_EQ(first.get(), std::unexpected(std::string("OAuth loopback callback timed out after 3s")));
  EXPECT_FALSE(port_accepts(first_port));
  EXPECT_EQ(call("cancel_sign_in", "{}"), "null") << "nothing left to cancel";
}

// The test plays both browser and provider: it takes the link from the event and calls the
// redirect address itself, with an error in place of a code.
TEST_F(SignInCommandTest, AnErrorFromTheIdentityProviderEndsTheSignIn) {
  add_commands();
  auto answer = start_sign_in(R"({"provider":"google","clientId":"id"})");
  auto payload = desktop_.wait_for_event("sign_in_url");
  ASSERT_TRUE(payload);
  const std::string url = url_of_payload(*payload);
  // The `state` of the link is sent back unchanged, as a provider would do, so that the listener
  // can match the answer to this sign-in. `query_parameter` gives the decoded address, which can
  // be requested directly.
  const std::string back = query_parameter(url, "redirect_uri").value() +
                           "?error=access_denied&state=" + query_parameter(url, "state").value();
  auto client = net::HttpClient::create();
  ASSERT_TRUE(client);
  auto page = client->send(net::HttpRequest::get(back));
  ASSERT_TRUE(page) << page.error().message;
  // The listener answers the browser with a page of its own, and status 400 marks the failed
  // sign-in there. The parentheses in the command's error are empty because the request carries no
  // `error_description`.
  EXPECT_EQ(page->status, 400);
  EXPECT_EQ(answer.get(), std::unexpected(std::string("OAuth failed: access_denied ()")));
}

TEST(DurationText, TheLargestUnitWithAWholePart) {
  using namespace std::chrono;
  struct Case {
    nanoseconds value;
    const char* text;
  };
  // Seconds are the largest unit, so five minutes read "300s". The fraction keeps what is needed
  // and drops trailing zeros: 14'203'948'100 ns is 14.2039481 s, while 1'000'000'001 ns needs all
  // nine places. Below one second the unit steps down, so 72'500 ns gives "72.5µs".
  const Case cases[] = {
      {seconds(300), "300s"},        {nanoseconds(14'203'948'100), "14.2039481s"},
      {milliseconds(850), "850ms"},  {nanoseconds(72'500), "72.5µs"},
      {nanoseconds(999), "999ns"},   {nanoseconds(0), "0ns"},
      {nanoseconds(1'000'000'001), "1.000000001s"}, {microseconds(1'500), "1.5ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.value), c.text) << c.value.count();
}

class FirstSyncTest : public CommandFixture {
 protected:
  void SetUp() override { open_service(KeyringStore(nullptr, true)); }
};

// The receiver exists before the events are sent, so they queue up in it and the watcher can run
// on this thread without a race.
TEST_F(FirstSyncTest, TheWatcherLogsTheFirstNewMessageOfAnyAccountOnly) {
  auto events = state_.mail->subscribe_events();
  const auto start = std::chrono::steady_clock::now();
  // The first two events are no new mail and must be passed over. The third belongs to another
  // account than the one just added and still counts, since the watcher does not look at the
  // account.
  state_.mail->emit_mail_event(SyncedEvent{"acc_other", 0});
  state_.mail->emit_mail_event(FlagsChangedEvent{"acc_other", "m1", true});
  state_.mail->emit_mail_event(NewMailEvent{"acc_other", {}});
  state_.mail->emit_mail_event(NewMailEvent{"acc_new", {}});
  std::string out = desktop_log_while([&] { watch_first_message(start, events, {}); });
  // Equal results from `find` and `rfind` mean that the line occurs at most once. They are also
  // equal when it is absent, so the next check is needed to show that it is there.
  EXPECT_EQ(out.find("First message stored "), out.rfind("First message stored ")) << "once:\n" << out;
  EXPECT_NE(out.find("First message stored "), std::string::npos) << out;
  EXPECT_NE(out.find(" after the account was saved"), std::string::npos) << out;
  // It stopped at the first new message: the second is still there to read.
  auto next = events.try_recv();
  ASSERT_EQ(next.status, runtime::RecvStatus::Value);
  EXPECT_EQ(std::get<NewMailEvent>(*next.value).account_id, "acc_new");
}

TEST_F(FirstSyncTest, TheWatcherEndsSilentlyWhenItFellBehindOrTheChannelCloses) {
  // The channel keeps two events and three are sent, so the receiver has lost one. The watcher can
  // no longer tell which message was first and must end without a line, although new mail is still
  // queued.
  auto [sender, receiver] = runtime::make_broadcast<MailEvent>(2);
  for (int i = 0; i < 3; ++i) sender.send(NewMailEvent{"acc", {}});  // one more than it keeps
  std::string lagged = desktop_log_while([&] { watch_first_message(std::chrono::steady_clock::now(), receiver, {}); });
  EXPECT_EQ(lagged, "");

  sender.send(SyncedEvent{"acc", 1});
  sender.reset();
  auto closing = std::move(receiver);
  std::string closed = desktop_log_while([&] { watch_first_message(std::chrono::steady_clock::now(), closing, {}); });
  EXPECT_EQ(closed, "");
}

TEST_F(FirstSyncTest, AFailedSyncIsLoggedBeforeTheFinishLineAndTheWatcherIsStopped) {
  std::string synced_account;
  // The sync is passed in as a function, so the test decides its result without a server. The id
  // is copied into a string because the view need not outlive the call.
  service::AccountSyncFunction failing = [&](const std::shared_ptr<service::MailService>&, std::string_view id) {
    synced_account = id;
    return Result<std::uint64_t>(fail(ErrorKind::Network, "IMAP connection to imap.example.org:993 failed"));
  };
  // No new mail arrives, so only stopping the watcher lets first_sync return.
  std::string out = desktop_log_while([&] { first_sync(state_.mail, "acc_new", failing); });
  EXPECT_EQ(synced_account, "acc_new");
  const auto failed = out.find("First sync failed: Network error: IMAP connection to imap.example.org:993 failed");
  const auto finished = out.find("First sync finished ");
  // Both lines must be found before their places are compared. A missing finish line would give
  // `npos`, the largest value, and the order check would pass for the wrong reason.
  ASSERT_NE(failed, std::string::npos) << out;
  ASSERT_NE(finished, std::string::npos) << out;
  EXPECT_LT(failed, finished);
  EXPECT_EQ(out.find("First message stored"), std::string::npos) << out;
}

TEST_F(FirstSyncTest, AMessageStoredDuringTheSyncIsSeenByTheWatcher) {
  service::AccountSyncFunction storing = [&](const std::shared_ptr<service::MailService>& service, std::string_view id) {
    // The event is sent from inside the sync, so it only reaches a watcher that subscribed before
    // the sync began. A `first_sync` that subscribed later would miss it.
    service->emit_mail_event(NewMailEvent{std::string(id), {}});
    // The sync ends only once the watcher has handled the event and let go of its receiver (the
    // probe is the one left), so that the line is certain.
    auto probe = service->subscribe_events();
    // At most 500 rounds of 10 ms, about five seconds. A watcher that never lets go then fails the
    // check for its line instead of hanging the test.
    for (int i = 0; i < 500 && service->event_sender().receiver_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Result<std::uint64_t>(1);
  };
  std::string out = desktop_log_while([&] { first_sync(state_.mail, "acc_new", storing); });
  EXPECT_NE(out.find("First message stored "), std::string::npos) << out;
  EXPECT_NE(out.find("First sync finished "), std::string::npos) << out;
  EXPECT_EQ(out.find("First sync failed"), std::string::npos) << out;
}

}  // namespace
}  // namespace tidewell::desktop
