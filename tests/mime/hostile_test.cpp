// Inputs built to make a careless parser quadratic, recursive without bound or crash. Each must
// simply finish (the suite's time limit catches a quadratic path) and give a sane result.
#include <gtest/gtest.h>

#include "mime/body.h"
#include "mime/encoded_words.h"
#include "mime/html_text.h"
#include "mime/parser.h"

namespace tidewell {
namespace {

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out.append(piece);
  return out;
}

TEST(MimeHostile, TenMegabytesOfOpenScriptTags) {
  std::string html = repeat("<script", 10'000'000);
  std::string expected = repeat("<script", 1000).substr(0, 1000) + "...";
  EXPECT_EQ(html_to_text(html, 1000), expected);

  auto m = parse_message("Content-Type: text/html\r\n\r\n" + html);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->body_text, expected);

  // Openings that each find a '>' but never a closing tag.
  std::string opened = repeat("<style>x", 5'000'000);
  EXPECT_EQ(html_to_text(opened, 10), "x x x x x ...");
}

TEST(MimeHostile, TenThousandNestedMultiparts) {
  const int levels = 10'000;
  std::string raw = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int i = 0; i < levels; ++i) {
    raw += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) +
           "\r\n\r\n";
  }
  raw += "--b" + std::to_string(levels) + "\r\n\r\ninnermost\r\n";
  auto m = parse_message(raw);
  ASSERT_TRUE(m.has_value());
  // The levels past the bound are one opaque attachment; nothing is lost or opened further.
  ASSERT_EQ(m->attachments.size(), 1u);
  EXPECT_EQ(m->body_text, "");

  // The same nesting with one reused boundary is cut flat at the top level.
  std::string unbounded = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
  for (int i = 0; i < levels; ++i) unbounded += "--x\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n";
  EXPECT_TRUE(parse_message(unbounded).has_value());
}

TEST(MimeHostile, FiveMegabyteHeaderLines) {
  const std::size_t size = 5'000'000;
  struct Case {
    const char* name;
    std::string header;
  };
  const Case cases[] = {
      {"plain subject", "Subject: " + repeat("a", size)},
      {"encoded-word openers", "Subject: " + repeat("=?", size)},
      {"encoded words without end", "Subject: " + repeat("=?utf-8?q?abc", size)},
      {"many addresses", "To: " + repeat("a@b,", size)},
      {"unbalanced quotes and brackets", "To: " + repeat("\"<(", size)},
      {"references without closing bracket", "References: " + repeat("<", size)},
      {"many parameters", "Content-Type: text/plain; " + repeat("a*1*=%41;", size)},
      {"many authentication results", "Authentication-Results: mx; " + repeat("dkim=pass;", size)},
      {"many received TLS words", "Received: " + repeat("tls tlsv1_", size)},
      {"folded", "Subject: x" + repeat("\r\n y", size)},
  };
  for (const auto& c : cases) {
    auto m = parse_message(c.header + "\r\n\r\nbody");
    ASSERT_TRUE(m.has_value()) << c.name;
    EXPECT_EQ(m->body_text, "body") << c.name;
    if (c.header.starts_with("To: a@b")) {
      EXPECT_EQ(m->to.size(), size / 4);
    }
  }
}

TEST(MimeHostile, ManyPartsAndDelimiterLookalikes) {
  std::string raw = "Content-Type: multipart/mixed; boundary=" + std::string(70, 'a') + "\r\n\r\n";
  // Lines that begin like the delimiter but are not it.
  raw += repeat("--" + std::string(69, 'a') + "\r\n", 3'000'000);
  for (int i = 0; i < 20'000; ++i) raw += "--" + std::string(70, 'a') + "\r\n\r\np\r\n";
  auto m = parse_message(raw);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->body_text.size(), 20'000u * 3 - 2);
}

}  // namespace
}  // namespace tidewell
