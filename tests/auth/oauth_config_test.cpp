// OAuth building blocks: provider words and client ids, the PKCE values, the authorization URL,
// the address in an id_token and the built-in clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "auth/authorization_url.h"
#include "auth/builtin_clients.h"
#include "auth/id_token.h"
#include "auth/oauth_config.h"
#include "auth/pkce.h"
#include "util/base64.h"

namespace tidewell::auth {
namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // A variable's value is recorded only the first time its name is set here, so a test may change
  // the same variable many times and still get the original back. A value of nullopt removes the
  // variable instead of setting it to an empty string.
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // getenv returns a pointer into the environment, which the setenv or unsetenv below may
      // overwrite or invalidate, so the old text is copied into a string first.
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restoring in the destructor also covers a failed ASSERT, which returns from the test body
  // early. Variables that did not exist before are removed again, so later tests in the same
  // process see no leftovers.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Old value by variable name. nullopt means the variable was not set at all, which is kept apart
  // from a variable set to an empty string.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Encodes without '=' padding, the form in which the parts of a JWT are written.
std::string b64url(std::string_view text) { return base64_encode(text, Base64Alphabet::UrlSafe, false); }

TEST(OAuthEnv, BlankAndMissingVariablesGiveNoneAndValuesStayUntrimmed) {
  ScopedEnv env;
  env.set("TIDEWELL_TEST_OAUTH_VAR", "   ");
  EXPECT_EQ(read_env_nonblank("TIDEWELL_TEST_OAUTH_VAR"), std::nullopt);
  env.set("TIDEWELL_TEST_OAUTH_VAR", "\xE3\x80\x80\t");  // ideographic space and a tab
  EXPECT_EQ(read_env_nonblank("TIDEWELL_TEST_OAUTH_VAR"), std::nullopt);
  // The byte 0xFF occurs nowhere in valid UTF-8. Such a value counts as missing, although it also
  // holds readable characters.
  env.set("TIDEWELL_TEST_OAUTH_VAR", "\xFF id");
  EXPECT_EQ(read_env_nonblank("TIDEWELL_TEST_OAUTH_VAR"), std::nullopt) << "not UTF-8";
  // Blanks only decide whether there is a value; a value with other characters comes back with its
  // outer blanks in place.
  env.set("TIDEWELL_TEST_OAUTH_VAR", "  word  ");
  EXPECT_EQ(read_env_nonblank("TIDEWELL_TEST_OAUTH_VAR"), "  word  ");
  env.set("TIDEWELL_TEST_OAUTH_VAR", std::nullopt);
  EXPECT_EQ(read_env_nonblank("TIDEWELL_TEST_OAUTH_VAR"), std::nullopt);
}

TEST(OAuthEnv, ClientIdComesFromTheFormThenTheEnvironment) {
  ScopedEnv env;
  // The machine running the test may have this variable set, so it is removed before the missing
  // case is checked.
  env.set("GOOGLE_CLIENT_ID", std::nullopt);
  auto missing = resolve_client_id(std::string("  "), "GOOGLE_CLIENT_ID", "Google");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (MailError{ErrorKind::Validation,
                       "Google sign-in isn't set up yet: paste an OAuth client ID above, or set GOOGLE_CLIENT_ID "
                       "and restart the app."}));

  // From here the variable has a value, so both a blank form field and an absent one fall through
  // to it. The last check shows a pasted id winning over the variable, with its blanks kept.
  env.set("GOOGLE_CLIENT_ID", "from-env");
  EXPECT_EQ(resolve_client_id(std::string("  "), "GOOGLE_CLIENT_ID", "Google"), "from-env");
  EXPECT_EQ(resolve_client_id(std::nullopt, "GOOGLE_CLIENT_ID", "Google"), "from-env");
  EXPECT_EQ(resolve_client_id(std::string(" pasted "), "GOOGLE_CLIENT_ID", "Google"), " pasted ");
}

TEST(OAuthProviderWords, AliasesInAnyLetterCase) {
  ScopedEnv env;
  // The variable is set for every row, so a Microsoft configuration that picked it up would fail
  // the secret check below.
  env.set("GOOGLE_CLIENT_SECRET", "g-secret");
  struct Case {
    std::string word;
    OAuthProvider provider;
  } cases[] = {
      {"google", OAuthProvider::Google},     {"GMAIL", OAuthProvider::Google},
      {"GoOgLe", OAuthProvider::Google},     {"microsoft", OAuthProvider::Microsoft},
      {"Outlook", OAuthProvider::Microsoft}, {"OFFICE365", OAuthProvider::Microsoft},
      {"m365", OAuthProvider::Microsoft},    {"M365", OAuthProvider::Microsoft},
  };
  for (const auto& c : cases) {
    auto config = oauth_provider_config(c.word, std::string("cid"));
    ASSERT_TRUE(config) << c.word << ": " << config.error().message;
    EXPECT_EQ(config->provider, c.provider) << c.word;
    EXPECT_EQ(config->client_id, "cid");
    // The Google secret variable never leaks into a Microsoft client.
    EXPECT_EQ(config->client_secret,
              c.provider == OAuthProvider::Google ? std::optional<std::string>("g-secret") : std::nullopt)
        << c.word;
  }
  // The word is not trimmed before it is matched, so a leading blank makes it unknown. The last
  // word ends in an accented letter, two bytes in UTF-8, and must not pass for "google".
  for (std::string word : {" google", "yahoo", "", "googl\xC3\xA9"}) {
    auto config = oauth_provider_config(word, std::string("cid"));
    ASSERT_FALSE(config) << word;
    EXPECT_EQ(config.error(), (MailError{ErrorKind::Validation,
                                         "Unsupported OAuth provider '" + word + "'. Supported: google, microsoft"}));
  }
  // The message quotes the word in its lowercased form, not as it was typed.
  auto lowered = oauth_provider_config("YAHOO", std::string("cid"));
  EXPECT_EQ(lowered.error().message, "Unsupported OAuth provider 'yahoo'. Supported: google, microsoft");
}

// Google wants a desktop client's secret with the code and every refresh: the one typed beside
// the client id, else GOOGLE_CLIENT_SECRET. Microsoft's public clients send none.
TEST(OAuthProviderWords, TheTypedGoogleSecretComesBeforeTheVariable) {
  ScopedEnv env;
  // For Google, a typed secret of blanks counts as none and gives way to the variable. With
  // neither present the secret is nullopt and the configuration is still made. The Outlook row
  // supplies both and must end with none.
  struct Case {
    std::string word;
    std::optional<std::string> typed;
    std::optional<std::string> variable;
    std::optional<std::string> secret;
  } cases[] = {
      {"google", "typed-secret", "env-secret", "typed-secret"},
      {"google", "typed-secret", std::nullopt, "typed-secret"},
      {"google", " \t", "env-secret", "env-secret"},
      {"google", std::nullopt, "env-secret", "env-secret"},
      {"google", std::nullopt, std::nullopt, std::nullopt},
      {"outlook", "typed-secret", "env-secret", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row sets or removes the variable again, so no value carries over from the row before.
    env.set("GOOGLE_CLIENT_SECRET", c.variable);
    auto config = oauth_provider_config(c.word, std::string("cid"), c.typed);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->client_secret, c.secret) << c.word << " " << c.typed.value_or("(none)");
  }
}

TEST(OAuthProviderWords, MicrosoftClientIdFromItsOwnVariable) {
  ScopedEnv env;
  env.set("MICROSOFT_CLIENT_ID", std::nullopt);
  // With only the Google variable set, a lookup under the wrong name would yield "google-only"
  // instead of the expected error.
  env.set("GOOGLE_CLIENT_ID", "google-only");
  auto config = oauth_provider_config("outlook", std::nullopt);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message,
            "Microsoft sign-in isn't set up yet: paste an OAuth client ID above, or set MICROSOFT_CLIENT_ID and "
            "restart the app.");
  env.set("MICROSOFT_CLIENT_ID", "ms-id");
  EXPECT_EQ(oauth_provider_config("outlook", std::nullopt)->client_id, "ms-id");
}

TEST(OAuthProviderConfigs, ProductionEndpointsScopesAndParameters) {
  OAuthProviderConfig google = google_oauth_config("gid", std::string("gsecret"));
  EXPECT_EQ(google.auth_url, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(google.token_url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(google.redirect_uri, "http://127.0.0.1:8793/callback");
  EXPECT_EQ(google.scopes,
            (std::vector<std::string>{"https://www.googleapis.com/auth/gmail.modify", "openid", "email"}));
  // Google issues a refresh token only for offline access, and the consent prompt makes it issue
  // one again when the user has already approved the app.
  EXPECT_EQ(google.extra_params,
            (net::FormPairs{{"access_type", "offline"}, {"prompt", "select_account consent"}}));

  OAuthProviderConfig microsoft = microsoft_oauth_config("mid", std::nullopt);
  EXPECT_EQ(microsoft.auth_url, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
  EXPECT_EQ(microsoft.token_url, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  // offline_access is the scope that makes Microsoft return a refresh token. The same list, in
  // this order, is expected in the authorization URL below and in the Outlook refresh form.
  EXPECT_EQ(microsoft.scopes, (std::vector<std::string>{"offline_access", "openid", "email", "User.Read",
                                                        "Mail.ReadWrite", "Mail.Send"}));
  EXPECT_EQ(microsoft.extra_params, (net::FormPairs{{"response_mode", "query"}, {"prompt", "select_account"}}));
  EXPECT_EQ(microsoft.client_secret, std::nullopt);

  // Each provider reads its own fields of the endpoints, which lets tests direct one address to a
  // local server.
  OAuthEndpoints local;
  local.google_auth_url = "https://127.0.0.1:9/auth";
  local.microsoft_token_url = "https://127.0.0.1:9/token";
  EXPECT_EQ(google_oauth_config("gid", std::nullopt, local).auth_url, "https://127.0.0.1:9/auth");
  EXPECT_EQ(microsoft_oauth_config("mid", std::nullopt, local).token_url, "https://127.0.0.1:9/token");
  EXPECT_EQ(oauth_provider_id(OAuthProvider::Google), "google");
  EXPECT_EQ(oauth_provider_id(OAuthProvider::Microsoft), "microsoft");
}

TEST(Pkce, Rfc7636AppendixBVector) {
  // The challenge is the SHA-256 of the verifier's ASCII text in unpadded base64url. Both strings
  // are the published example pair.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, GeneratedValuesHaveTheirLengthsAlphabetAndDiffer) {
  // '=' is not in the list, so padded output fails as well as the '+' and '/' of the standard
  // alphabet.
  auto base64url_only = [](const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
  };
  std::set<std::string> verifiers, states;
  for (int i = 0; i < 20; ++i) {
    PkcePair pair = generate_pkce();
    // 64 random bytes are 512 bits; at 6 bits a character that takes 86 characters unpadded,
    // within the 43 to 128 that PKCE allows. The challenge is a 32-byte hash: 256 bits need 43
    // characters.
    EXPECT_EQ(pair.code_verifier.size(), 86u);
    EXPECT_EQ(pair.code_challenge.size(), 43u);
    EXPECT_EQ(pair.code_challenge_method, "S256");
    EXPECT_TRUE(base64url_only(pair.code_verifier)) << pair.code_verifier;
    EXPECT_TRUE(base64url_only(pair.code_challenge)) << pair.code_challenge;
    EXPECT_EQ(pair.code_challenge, pkce_challenge(pair.code_verifier));
    // Strict decoding confirms that the 86 characters stand for exactly 64 bytes.
    EXPECT_EQ(base64_decode_strict(pair.code_verifier, Base64Alphabet::UrlSafe, false)->size(), 64u);
    verifiers.insert(pair.code_verifier);
    std::string state = generate_oauth_state();
    EXPECT_EQ(state.size(), 43u);
    EXPECT_TRUE(base64url_only(state)) << state;
    states.insert(state);
  }
  // A set drops duplicates, so 20 entries after 20 rounds mean that no value was repeated.
  EXPECT_EQ(verifiers.size(), 20u);
  EXPECT_EQ(states.size(), 20u);
}

TEST(AuthorizationUrl, PairsInOrderFormEncoded) {
  // The fields are verifier, challenge and method. Only the last two may appear in the URLs; the
  // verifier stays with the app until the code is exchanged.
  PkcePair pkce{"verifier", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "S256"};
  OAuthProviderConfig microsoft = microsoft_oauth_config("0000-aaaa", std::nullopt);
  // The redirect address can be replaced after the configuration is made, and the URL must carry
  // the replacement, port included.
  microsoft.redirect_uri = "http://127.0.0.1:54321/callback";
  OAuthProviderConfig odd = google_oauth_config("id with blank", std::nullopt);
  odd.auth_url = "https://example.test/auth?tenant=x";
  odd.redirect_uri = "http://127.0.0.1:1/callback";
  // Scopes are joined with a blank, which form encoding writes as '+'. A blank inside a scope
  // looks the same, so these two become "a+b+c".
  odd.scopes = {"a b", "c"};
  // Names of extra parameters are escaped like their values: "k&=" becomes "k%26%3D", and the
  // accented letter becomes one escape for each of its two bytes.
  odd.extra_params = {{"k&=", "v+/?#%\xC3\xA9"}};
  struct Case {
    const char* what;
    OAuthProviderConfig config;
    // The first row's state shows the form rules: '.', '_', '-' and '*' stay as they are, while
    // '~' becomes "%7E".
    std::string state;
    std::string url;
  } cases[] = {
      {"microsoft", microsoft, "st.ate_-*~",
       "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=0000-aaaa"
       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A54321%2Fcallback&response_type=code"
       "&scope=offline_access+openid+email+User.Read+Mail.ReadWrite+Mail.Send"
       "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
       "&state=st.ate_-*%7E&response_mode=query&prompt=select_account"},
      {"google", google_oauth_config("123-abc.apps.example", std::nullopt), "S",
       "https://accounts.google.com/o/oauth2/v2/auth?client_id=123-abc.apps.example"
       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8793%2Fcallback&response_type=code"
       "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.modify+openid+email"
       "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
       "&state=S&access_type=offline&prompt=select_account+consent"},
      // Every reserved character is escaped; an existing query stays in front.
      {"reserved", odd, "!#$&'()+,/:;=?@[]",
       "https://example.test/auth?tenant=x&client_id=id+with+blank"
       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcallback&response_type=code&scope=a+b+c"
       "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
       "&state=%21%23%24%26%27%28%29%2B%2C%2F%3A%3B%3D%3F%40%5B%5D&k%26%3D=v%2B%2F%3F%23%25%C3%A9"},
  };
  for (const auto& c : cases) {
    auto url = build_authorization_url(c.config, pkce, c.state);
    ASSERT_TRUE(url) << c.what << ": " << url.error().message;
    EXPECT_EQ(*url, c.url) << c.what;
  }

  OAuthProviderConfig relative = microsoft;
  // Without a scheme and host the address cannot be opened in a browser, so building fails with a
  // validation error instead of returning a partial URL.
  relative.auth_url = "/oauth2/authorize";
  auto refused = build_authorization_url(relative, pkce, "S");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (MailError{ErrorKind::Validation, "Invalid auth endpoint URL: relative URL without a base"}));
}

TEST(IdToken, AddressClaimsInOrder) {
  // Only the middle part changes between rows; the header and the ".sig" ending are fixed text.
  auto token = [](std::string_view payload) { return "eyJhbGciOiJub25lIn0." + b64url(payload) + ".sig"; };
  struct Case {
    std::string what;
    std::string token;
    // The claim decides, not its position: "email" wins although "upn" stands before it. A claim
    // that is not a string or has no '@' is passed over, so the next one can still supply the
    // address. Malformed tokens give nullopt rather than an error.
    std::optional<std::string> email;
  } cases[] = {
      {"email first", token(R"({"upn":"u@x","email":"e@x","preferred_username":"p@x"})"), "e@x"},
      {"email without @", token(R"({"email":"nobody","preferred_username":"p@x"})"), "p@x"},
      {"numeric email, upn", token(R"({"email":42,"upn":"u@x.example"})"), "u@x.example"},
      {"nested values skipped", token(R"({"aud":["a",{"b":1}],"upn":"u@x"})"), "u@x"},
      {"last duplicate counts", token(R"({"email":"a@x","email":"b@x"})"), "b@x"},
      {"no address", token(R"({"sub":"123","email":null})"), std::nullopt},
      {"padding kept", "h." + base64_encode(R"({"email":"pad@x"})", Base64Alphabet::UrlSafe, true) + ".s", "pad@x"},
      {"no signature part", "h." + b64url(R"({"email":"two@x"})"), "two@x"},
      {"not an object", token(R"(["e@x"])"), std::nullopt},
      {"broken JSON", token(R"({"email":"e@x")"), std::nullopt},
      {"trailing text", token(R"({"email":"e@x"} x)"), std::nullopt},
      {"not base64url", "h.e+x/.s", std::nullopt},
      {"no dot", b64url(R"({"email":"e@x"})"), std::nullopt},
      {"empty payload", "h..s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(email_from_id_token(c.token), c.email) << c.what;
}

TEST(BuiltinClients, TrimmedRegistrationsAndExactWords) {
  // The fields are the Google id, the Google secret and the Microsoft id. The byte order marks,
  // blanks and line end around the values must be gone from the result.
  BuiltinClients clients{"\xEF\xBB\xBF 123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example \n",
                         "\xEF\xBB\xBFGOCSPX-abcdefghijklmnopqrstuvwxyz12", ""};
  auto google = builtin_oauth_config("google", clients);
  ASSERT_TRUE(google);
  EXPECT_EQ(*google, google_oauth_config("123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example",
                                         std::string("GOCSPX-abcdefghijklmnopqrstuvwxyz12")));
  // Unlike oauth_provider_config, this lookup takes no aliases and no other letter case.
  // "microsoft" is a known word, but its id is empty here, so it gives none too.
  for (std::string_view word : {"microsoft", "Google", "gmail", "outlook", ""}) {
    EXPECT_EQ(builtin_oauth_config(word, clients), std::nullopt) << word;
  }

  // A secret that is blank after trimming must become nullopt, not an empty string: a token
  // request sends a present but empty secret as an empty pair and leaves out an absent one.
  BuiltinClients secretless{"gid", " \xEF\xBB\xBF ", "  ms-public-id "};
  EXPECT_EQ(builtin_oauth_config("google", secretless)->client_secret, std::nullopt);
  EXPECT_EQ(builtin_oauth_config("microsoft", secretless), microsoft_oauth_config("ms-public-id", std::nullopt));
  // The id consists of an em space and a byte order mark, so nothing is left after trimming.
  // Without an id there is no client, even though a secret is given.
  EXPECT_EQ(builtin_oauth_config("google", BuiltinClients{"\xE2\x80\x83\xEF\xBB\xBF", "s", ""}), std::nullopt);
}

TEST(BuiltinClients, ThisBuildCarriesOnlyWhatItsSettingsGive) {
  // The test build leaves the registrations empty, as a build without settings does.
  BuiltinClients compiled = compiled_builtin_clients();
  // The expected values come from macros set by the build, so the Google checks follow whatever
  // the build was given.
  EXPECT_EQ(compiled.google_client_id, TIDEWELL_TEST_GOOGLE_CLIENT_ID);
  EXPECT_EQ(compiled.google_client_secret, TIDEWELL_TEST_GOOGLE_CLIENT_SECRET);
  EXPECT_EQ(builtin_oauth_config("google").has_value(), !std::string(TIDEWELL_TEST_GOOGLE_CLIENT_ID).empty());
  // Microsoft has no such macro here: the test passes only in a build that carries no Microsoft
  // id.
  EXPECT_EQ(builtin_oauth_config("microsoft"), std::nullopt);
}

}  // namespace
}  // namespace tidewell::auth
