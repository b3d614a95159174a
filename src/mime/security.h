#pragma once
// The SPF, DKIM, DMARC and transport verdict of a received message.
#include <vector>

#include "records/content.h"

namespace tidewell {

// Everything below the receiving server's own headers was written by whoever sent the message,
// so only the topmost headers count: the first Authentication-Results (spf, dkim and dmarc
// results), the first Received-SPF (spf, when it stands above the Authentication-Results), and
// the first Received header that names a TLS version (encryption). A DKIM-Signature alone proves
// nothing. Without evidence a verdict is none.
SecurityStatus security_verdict(const std::vector<HeaderPair>& headers);

}  // namespace tidewell
