/*
 * Keeps secrets in the desktop's Secret Service through libsecret, each found by a service and a
 * key attribute. The calls are synchronous and block the calling thread until the service answers.
 * A caller runs prepare on the two names first, since write, read and erase pass them on as C
 * strings without checking them again. Failures arrive as a GError, which from_gerror sorts into
 * an unreachable service or a refusal.
 */
#include "platform/credential_vault.h"

#include <libsecret/secret.h>

#include <fmt/core.h>

#include "util/text.h"

namespace tidewell {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "quilvane4420.tidewell-core";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;  // entries made by other Secret Service tools count too
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list for libsecret.
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of the error and frees it on return, so a caller must not use it afterwards. It
// must not be null. The message is copied out before the error goes.
VaultError from_gerror(GError* raw) {
  std::unique_ptr<GError, ErrorFree> error(raw);
  std::string message = error->message ? error->message : "unknown failure";
  if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) {
    return {VaultError::Kind::Unavailable, fmt::format("the Secret Service cannot be reached: {}", message)};
  }
  return {VaultError::Kind::Platform, fmt::format("the Secret Service refused: {}", message)};
}

// D-Bus carries attributes as UTF-8 strings without NUL; anything else cannot name an entry.
bool addressable(std::string_view text) {
  return !text.empty() && is_valid_utf8(text) && text.find('\0') == std::string_view::npos;
}

class SecretServiceVault final : public CredentialVault {
 public:
  VaultResult<void> prepare(std::string_view service, std::string_view key) override {
    if (!addressable(service)) return std::unexpected(VaultError{VaultError::Kind::Invalid, "invalid service name"});
    if (!addressable(key)) {
      return std::unexpected(VaultError{VaultError::Kind::Invalid, "invalid key: empty, not UTF-8 or with NUL"});
    }
    return {};
  }

  VaultResult<void> write(std::string_view service, std::string_view key, std::string_view value) override {
    if (!is_valid_utf8(value)) {
      return std::unexpected(VaultError{VaultError::Kind::BadEncoding, "the value is not UTF-8 text"});
    }
    // The library wants terminated strings, which a string_view does not promise, hence the
    // copies.
    std::string s(service), k(key);
    std::string label = fmt::format("{} ({})", k, s);
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    // The attribute names and values are variable arguments ended by the last null. An existing
    // entry with the same attributes in the collection is updated.
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                    nullptr, &error, "service", s.c_str(), "key", k.c_str(),
                                                    nullptr);
    // Released before the result is looked at, so both outcomes give up the reference.
    secret_value_unref(secret);
    if (!ok) {
      if (error) return std::unexpected(from_gerror(error));
      return std::unexpected(VaultError{VaultError::Kind::Platform, "the Secret Service refused the value"});
    }
    return {};
  }

  VaultResult<std::string> read(std::string_view service, std::string_view key) override {
    std::string s(service), k(key);
    GError* error = nullptr;
    SecretValue* secret =
        secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "key", k.c_str(), nullptr);
    // A null secret can mean a failure or a missing entry, so the error has to be tested first for
    // NoEntry to mean only the latter.
    if (error) {
      if (secret) secret_value_unref(secret);
      return std::unexpected(from_gerror(error));
    }
    if (!secret) return std::unexpected(VaultError{VaultError::Kind::NoEntry, "no entry"});
    gsize length = 0;
    const gchar* data = secret_value_get(secret, &length);
    // Copied with its length while the secret is still held, because data points into the secret.
    std::string value(data ? data : "", data ? length : 0);
    secret_value_unref(secret);
    // Entries written by other tools can match too, so write's own check does not cover what is
    // read.
    if (!is_valid_utf8(value)) {
      return std::unexpected(VaultError{VaultError::Kind::BadEncoding, "the stored value is not UTF-8 text"});
    }
    return value;
  }

  VaultResult<void> erase(std::string_view service, std::string_view key) override {
    std::string s(service), k(key);
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "key", k.c_str(), nullptr);
    if (error) return std::unexpected(from_gerror(error));
    // False without an error means that nothing matched.
    if (!removed) return std::unexpected(VaultError{VaultError::Kind::NoEntry, "no entry"});
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialVault> secret_service_vault() {
  // Created on the first call and shared by all callers; the class has no fields, so they share no
  // state through it.
  static const std::shared_ptr<CredentialVault> vault = std::make_shared<SecretServiceVault>();
  return vault;
}

}  // namespace tidewell
