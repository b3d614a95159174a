/*
 * Checks how security_verdict condenses a message's headers into spf, dkim, dmarc and TLS results.
 * Raw header text goes through unfold_headers first, and the verdict is compared as a whole, so a
 * field that should have stayed None also fails the case when it gets set. Since mail servers put
 * their trace headers above what they received, position in the block decides which line counts.
 */
#include "mime/security.h"

#include <gtest/gtest.h>

#include "mime/headers.h"

namespace tidewell {
namespace {

TEST(MimeSecurity, TrustsOnlyTheTopmostHeaders) {
  using R = AuthResult;
  using T = TlsVersion;
  struct Case {
    const char* name;
    std::string block;
    // Brace order in the table is spf, dkim, dmarc, TLS: the softfail row fails the first field,
    // dmarc=temperror sets the third to Neutral.
    SecurityStatus expected;
  };
  // Lines run top down, as in a message. In the forged row the upper header gives spf=fail and
  // dmarc=fail, so the passes beneath it change nothing. For TLS, a Received line naming no
  // version is passed over, but the first that names one settles it: TLS1.0 on top gives None even
  // with tls 1.3 below.
  const Case cases[] = {
      {"no evidence", "Subject: x\n", {R::None, R::None, R::None, T::None}},
      {"bare DKIM-Signature proves nothing", "DKIM-Signature: v=1; a=rsa-sha256; d=x; b=abc\n",
       {R::None, R::None, R::None, T::None}},
      {"all pass",
       "Authentication-Results: mx.example.com; dkim=pass header.d=x; spf=pass smtp.mailfrom=x; dmarc=pass\n",
       {R::Pass, R::Pass, R::Pass, T::None}},
      {"softfail is fail", "Authentication-Results: mx; spf=softfail (not permitted) smtp.mailfrom=x\n",
       {R::Fail, R::None, R::None, T::None}},
      {"forged lower Authentication-Results ignored",
       "Authentication-Results: mx.real; spf=fail; dkim=none; dmarc=fail\n"
       "Received: from evil\n"
       "Authentication-Results: mx.real; spf=pass; dkim=pass; dmarc=pass\n",
       {R::Fail, R::None, R::Fail, T::None}},
      {"comments and case", "Authentication-Results: MX (dkim=pass in a comment); DKIM=Fail (bad sig)\n",
       {R::None, R::Fail, R::None, T::None}},
      {"one passing signature of two", "Authentication-Results: mx; dkim=fail header.d=a; dkim=pass header.d=b\n",
       {R::None, R::Pass, R::None, T::None}},
      {"temperror is neutral", "Authentication-Results: mx; dmarc=temperror\n", {R::None, R::None, R::Neutral, T::None}},
      {"Received-SPF above Authentication-Results decides spf",
       "Received-SPF: Pass (mx: domain designates x)\nAuthentication-Results: mx; spf=fail\n",
       {R::Pass, R::None, R::None, T::None}},
      {"Authentication-Results above Received-SPF decides spf",
       "Authentication-Results: mx; spf=softfail\nReceived-SPF: pass\n", {R::Fail, R::None, R::None, T::None}},
      {"Received-SPF alone", "Received-SPF: softfail (x)\n", {R::Fail, R::None, R::None, T::None}},
      {"Received-SPF of no result", "Received-SPF: ok\n", {R::None, R::None, R::None, T::None}},
      {"postfix TLS 1.3",
       "Received: from a (a [1.2.3.4]) (using TLSv1.3 with cipher TLS_AES_256_GCM_SHA384) by mx\n",
       {R::None, R::None, R::None, T::Tls13}},
      {"topmost TLS-naming Received wins",
       "Received: by internal with SMTP id 1\n"
       "Received: from a by mx (version=TLS1_2, cipher=TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384)\n"
       "Received: from forged (TLS1.3)\n",
       {R::None, R::None, R::None, T::Tls12}},
      {"old TLS is no encryption", "Received: from a by b with ESMTPS (TLS1.0:RSA_AES)\nReceived: x (tls 1.3)\n",
       {R::None, R::None, R::None, T::None}},
      {"cipher names are no version", "Received: from a with TLS_AES_128_GCM_SHA256\n",
       {R::None, R::None, R::None, T::None}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(security_verdict(unfold_headers(c.block)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tidewell
