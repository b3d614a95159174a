/*
 * Signs a user in to a mail account through the browser, and lets the page stop a sign-in or ask
 * which providers have a client ready. The handlers share one state object with the options and
 * the stop source of the latest sign-in. A sign-in chooses its OAuth client, runs the flow as a
 * separate task, publishes that task's stop source for cancel_sign_in and waits for the outcome.
 * On success it raises the window, starts the first sync in the background and answers the
 * account's summary.
 */
#include "commands/sign_in_commands.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "records/command_args.h"
#include "records/json.h"
#include "signin/duration_text.h"
#include "signin/first_sync.h"
#include "signin/sign_in_presenter.h"
#include "util/log.h"
#include "util/text.h"

namespace tidewell::desktop {
namespace {

constexpr std::string_view kSignIn = "sign_in";
constexpr std::string_view kCancelled = "Sign-in cancelled";

// The means to stop the sign-in started last. A new sign-in takes the place of the earlier one
// without stopping it.
class PendingSignIn {
 public:
  void replace(std::stop_source abort) {
    std::lock_guard lock(mutex_);
    abort_ = std::move(abort);
  }
  // The source is taken out under the lock but stopped after its release, because request_stop
  // runs stop callbacks on this thread and they should not run with the mutex held. With nothing
  // stored, the call does nothing.
  void cancel() {
    std::optional<std::stop_source> abort;
    {
      std::lock_guard lock(mutex_);
      abort = std::exchange(abort_, std::nullopt);
    }
    if (abort) abort->request_stop();
  }

 private:
  // Needed because sign_in stores the source from a pool thread while cancel_sign_in takes it on
  // the UI thread.
  std::mutex mutex_;
  std::optional<std::stop_source> abort_;
};

struct SignInCommands {
  SignInCommandOptions options;
  PendingSignIn pending;
};

// A client id (or secret) of white space alone is none.
std::optional<std::string> usable_text(std::optional<std::string> text) {
  // Only the test trims: text with anything besides white space is returned as typed, outer blanks
  // included.
  if (text && trim_unicode(*text).empty()) return std::nullopt;
  return text;
}

// The built-in client when no client id was typed; else the typed client, with the typed secret
// (Google's desktop clients need theirs at the token endpoint).
Result<auth::OAuthProviderConfig> sign_in_config(const SignInCommands& commands, const std::string& provider,
                                                 const std::optional<std::string>& client_id,
                                                 const std::optional<std::string>& client_secret) {
  // A secret typed without a client id is ignored when a built-in client exists; otherwise it is
  // passed on with the empty id.
  if (!client_id) {
    if (auto builtin = auth::builtin_oauth_config(provider, commands.options.builtin_clients,
                                                  commands.options.endpoints)) {
      return std::move(*builtin);
    }
  }
  return auth::oauth_provider_config(provider, client_id, client_secret, commands.options.endpoints);
}

bool client_ready(const SignInCommands& commands, std::string_view provider, std::string_view variable) {
  return auth::builtin_oauth_config(provider, commands.options.builtin_clients, commands.options.endpoints) ||
         auth::read_env_nonblank(variable);
}

CommandOutcome sign_in(const std::shared_ptr<SignInCommands>& commands, const CommandArgs& args,
                       const CommandContext& context) {
  auto provider = deserialize_text(kSignIn, "provider", args.json);
  if (!provider) return std::unexpected(std::move(provider).error());
  auto client_id = deserialize_optional_text(kSignIn, "clientId", args.json);
  if (!client_id) return std::unexpected(std::move(client_id).error());
  auto client_secret = deserialize_optional_text(kSignIn, "clientSecret", args.json);
  if (!client_secret) return std::unexpected(std::move(client_secret).error());
  auto config = sign_in_config(*commands, *provider, usable_text(std::move(*client_id)),
                               usable_text(std::move(*client_secret)));
  if (!config) return command_failure(config.error());

  const auto click = std::chrono::steady_clock::now();
  const std::shared_ptr<service::MailService>& service = context.state.mail;
  DesktopFacilities& desktop = context.desktop;
  // The flow gets its own task so that it has a stop source to cancel by. The desktop is captured
  // by reference and must outlive the task; the service and the commands are kept alive by shared
  // pointers.
  auto task = service->runtime()->spawn_blocking(
      [service, config = std::move(*config), &desktop, commands](std::stop_token stop) {
        return run_oauth_sign_in(
            service, config, [&desktop](const std::string& url) { present_sign_in_url(desktop, url); },
            commands->options.sign_in, std::move(stop));
      });
  // Must precede the join, or cancel_sign_in could not reach this sign-in while the user is still
  // in the browser.
  commands->pending.replace(task.stop_source());

  auto joined = task.join();
  if (joined.is_cancelled()) return std::unexpected(std::string(kCancelled));
  if (joined.is_failed()) return std::unexpected("The sign-in stopped unexpectedly: " + joined.failure());
  // The value may be taken only once cancellation and failure are ruled out, and it can itself
  // hold the flow's own error.
  Result<Account> account = std::move(joined).value();
  if (!account) return command_failure(account.error());

  log::info(kDesktopLogTarget, "Sign-in took {} from click to account saved",
            duration_text(std::chrono::steady_clock::now() - click));
  desktop.present_window();
  // Without a sync function the first sync is skipped. The task copies what it uses, since it may
  // outlive this call.
  if (commands->options.sync) {
    // Not awaited: the page gets the account while its mail is still being fetched.
    service->runtime()->spawn_blocking([service, id = account->id, sync = commands->options.sync] {
      first_sync(service, id, sync);
    });
  }
  return account_summary_to_json(account_summary(*account));
}

}  // namespace

void add_sign_in_commands(CommandTable& table, SignInCommandOptions options) {
  auto commands = std::make_shared<SignInCommands>();
  commands->options = std::move(options);

  table.add(std::string(kSignIn), CommandRuns::Spawned,
            [commands](const CommandArgs& args, const CommandContext& context) {
              return sign_in(commands, args, context);
            });
  // Answers null whether or not a sign-in was running; the waiting sign_in call reports the
  // cancellation itself.
  table.add("cancel_sign_in", CommandRuns::Inline, [commands](const CommandArgs&, const CommandContext&) {
    commands->pending.cancel();
    return CommandOutcome("null");
  });
  table.add("sign_in_ready", CommandRuns::Inline, [commands](const CommandArgs&, const CommandContext&) {
    SignInReadiness readiness;
    readiness.google = client_ready(*commands, "google", auth::kGoogleClientIdVariable);
    readiness.microsoft = client_ready(*commands, "microsoft", auth::kMicrosoftClientIdVariable);
    return CommandOutcome(sign_in_readiness_to_json(readiness));
  });
}

}  // namespace tidewell::desktop
