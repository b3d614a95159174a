#pragma once
#include <cstddef>
#include <string>

namespace tidewell {

// Bytes from the operating system's secure random source (OpenSSL RAND_bytes).
std::string secure_random_bytes(std::size_t count);
// A random version 4 UUID: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" and its 32-digit form.
std::string uuid_v4_hyphenated();
std::string uuid_v4_simple();

}  // namespace tidewell
