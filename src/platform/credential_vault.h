#pragma once
// The operating system's secret store as the credential store sees it: write, read and delete a
// text under a service name and a key, telling a missing entry apart from every other failure.
// On Linux this is the Secret Service (libsecret); tests substitute their own.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tidewell {

struct VaultError {
  enum class Kind {
    NoEntry,      // nothing stored under the key
    Unavailable,  // the store cannot be reached (no session bus, no Secret Service)
    Platform,     // any other refusal of the store
    BadEncoding,  // a value that is not UTF-8 text
    Invalid,      // a key or service the store cannot address
  };
  Kind kind = Kind::Platform;
  std::string text;  // never holds a secret
};

template <typename T>
using VaultResult = std::expected<T, VaultError>;

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  // Checks that an entry can be addressed by this service and key, before any call to the store.
  [[nodiscard]] virtual VaultResult<void> prepare(std::string_view service, std::string_view key) = 0;
  [[nodiscard]] virtual VaultResult<void> write(std::string_view service, std::string_view key, std::string_view value) = 0;
  [[nodiscard]] virtual VaultResult<std::string> read(std::string_view service, std::string_view key) = 0;
  [[nodiscard]] virtual VaultResult<void> erase(std::string_view service, std::string_view key) = 0;
};

// The Secret Service through libsecret, shared by the whole process. Entries carry the attributes
// "service" and "key"; SECRET_BACKEND=file selects libsecret's file backend (tests).
std::shared_ptr<CredentialVault> secret_service_vault();

}  // namespace tidewell
