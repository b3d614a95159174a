// The group-at-a-time codec against a character-at-a-time model of the same rules, on random
// bytes and on random base64 text with the noise mail bodies carry (line breaks, blanks, stray
// characters, the other alphabet, padding anywhere).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "util/base64.h"

namespace tidewell {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The position in the alphabet is the six-bit value: "A" is 0, "a" is 26, the last character 63.
// Everything else gives -1, including "=" and NUL.
int sextet(char c, std::string_view alphabet) {
  std::size_t p = alphabet.find(c);
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

// Character-at-a-time models: a bit accumulator that emits a byte whenever it holds eight bits.
std::string model_encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // acc is not cleared between bytes. Only its low bits that are still unread matter, and bits
  // counts them; older ones drop off the top of the unsigned value or are masked away.
  std::uint32_t acc = 0;
  int bits = 0;
  // Reading as unsigned char matters: a negative char would sign-extend and overwrite the bits
  // already held in acc.
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(acc >> bits) & 63]);
    }
  }
  // Two or four bits can be left over; they move to the top of a last sextet filled with zeros.
  // "M" is 01001101: 010011 gives "T", the remaining 01 becomes 010000, which is "Q".
  if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 63]);
  while (pad && out.size() % 4 != 0) out.push_back('=');
  return out;
}

// Nothing is refused here. Unknown characters are skipped, the first "=" ends the data, and fewer
// than eight bits left at the end are dropped, so a lone trailing sextet yields no byte.
std::string model_decode_lenient(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = sextet(c, kStd);
    // Both characters are outside kStd, so they arrive here as -1 and get the values that "+" and
    // "/" have. Mixed alphabets in one text therefore decode.
    if (v < 0 && c == '-') v = 62;
    if (v < 0 && c == '_') v = 63;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Returns nullopt for text that is not the one canonical encoding of some bytes. At most two "="
// are taken off, and only when padded is set; one that remains fails the alphabet lookup, as in
// "Z===".
std::optional<std::string> model_decode_strict(std::string_view text, std::string_view alphabet, bool padded) {
  std::size_t len = text.size();
  if (padded) {
    if (len % 4 != 0) return std::nullopt;
    if (len > 0 && text[len - 1] == '=') --len;
    if (len > 0 && text[len - 1] == '=') --len;
  }
  // A single symbol beyond whole groups carries six bits, too few for a byte. Padded text cannot
  // get here with that remainder, because a multiple of four less 0, 1 or 2 leaves 0, 3 or 2.
  if (len % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < len; ++i) {
    int v = sextet(text[i], alphabet);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The 2 or 4 unused bits must be zero, or several texts would stand for the same bytes. In
  // "Zm9=" the "9" is 61, 111101, whose low 01 is refused; "8" is 60, 111100, and passes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

class Base64Differential : public ::testing::Test {
 protected:
  // The seed is fixed and each test gets a new fixture, so a test's inputs do not depend on which
  // other tests ran, and a failure can be repeated.
  std::mt19937_64 rng_{20261214};

  // Uniform in 0 to n - 1. n must be at least 1, as n - 1 wraps around for zero.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string random_bytes(std::size_t max_len) {
    std::string s(below(max_len + 1), '\0');
    for (auto& c : s) c = static_cast<char>(below(256));
    return s;
  }

  // Base64 of random bytes as mail carries it: folded into lines, sometimes with noise, the
  // URL-safe characters, a "=" in the middle or the padding missing.
  std::string noisy_text(std::size_t max_len) {
    std::string flat = model_encode(random_bytes(max_len), below(2) ? kStd : kUrl, below(3) != 0);
    // Lines are 4 to 83 characters long, counted in characters of flat, so inserted noise makes a
    // line longer without moving the next break.
    std::size_t line = 4 + below(80);
    std::string out;
    for (std::size_t i = 0; i < flat.size(); ++i) {
      if (i != 0 && i % line == 0) out.append(below(2) ? "\r\n" : "\n");
      if (below(40) == 0) {
        // The NUL in the middle is one of the noise characters. Taking the size from the array
        // keeps it and what follows it; a view made from the pointer alone would stop there. The 1
        // removed is the literal's own terminator.
        static constexpr char kNoiseChars[] = " \t\r\n*.!\x80\xff\0-_=";
        static constexpr std::string_view kNoise(kNoiseChars, sizeof kNoiseChars - 1);
        out.push_back(kNoise[below(kNoise.size())]);
      }
      out.push_back(flat[i]);
    }
    return out;
  }
};

TEST_F(Base64Differential, EncodingMatchesTheModel) {
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = random_bytes(round < 100 ? 20 : 400);
    for (bool url : {false, true}) {
      for (bool pad : {false, true}) {
        auto alphabet = url ? Base64Alphabet::UrlSafe : Base64Alphabet::Standard;
        ASSERT_EQ(base64_encode(bytes, alphabet, pad), model_encode(bytes, url ? kUrl : kStd, pad))
            << "bytes of size " << bytes.size();
      }
    }
  }
}

TEST_F(Base64Differential, LenientDecodingMatchesTheModel) {
  for (int round = 0; round < 5000; ++round) {
    std::string text = noisy_text(round < 200 ? 24 : 600);
    ASSERT_EQ(base64_decode_lenient(text), model_decode_lenient(text)) << text;
  }
  // Arbitrary bytes are text too.
  for (int round = 0; round < 2000; ++round) {
    std::string text = random_bytes(200);
    ASSERT_EQ(base64_decode_lenient(text), model_decode_lenient(text));
  }
}

TEST_F(Base64Differential, StrictDecodingMatchesTheModel) {
  for (int round = 0; round < 5000; ++round) {
    bool url = below(2) != 0;
    bool padded = below(2) != 0;
    std::string text = model_encode(random_bytes(300), url ? kUrl : kStd, padded);
    // Most texts get one character changed, which may or may not keep them canonical.
    if (!text.empty() && below(4) != 0) {
      // The set mixes both alphabets, "=" and characters from neither, so a swap can leave the
      // text valid, change its bytes or make it refusable.
      static constexpr std::string_view kSwaps = "AQgw+/-_=. \nZz09";
      text[below(text.size())] = kSwaps[below(kSwaps.size())];
    }
    if (below(10) == 0) text.pop_back();
    auto alphabet = url ? Base64Alphabet::UrlSafe : Base64Alphabet::Standard;
    // Compares optionals, so a refusal on one side only fails just as different bytes do.
    ASSERT_EQ(base64_decode_strict(text, alphabet, padded), model_decode_strict(text, url ? kUrl : kStd, padded))
        << text;
  }
}

TEST_F(Base64Differential, ReencodingEqualsDecodingThenEncoding) {
  for (int round = 0; round < 5000; ++round) {
    std::string text = round % 5 == 0 ? random_bytes(200) : noisy_text(round < 200 ? 24 : 600);
    // Built from the two models alone, so a fault shared by the library's own decoder and encoder
    // cannot hide here.
    std::string expected = model_encode(model_decode_lenient(text), kStd, true);
    std::string got = base64_reencode_lenient(text);
    ASSERT_EQ(got, expected) << text;
    // The size is asked of got, which is canonical and padded, and not of the noisy input.
    ASSERT_EQ(base64_decoded_size(got), model_decode_lenient(text).size());
  }
}

TEST(Base64Reencode, LastGroupKeepsOnlyWholeBytes) {
  struct Case {
    std::string_view text, base64;
  };
  for (auto [text, base64] : {
           Case{"", ""},
           Case{"Zm9v\r\nYmFy\r\n", "Zm9vYmFy"},
           Case{"Zm9vY", "Zm9v"},          // one sextet makes no byte
           Case{"Zm9", "Zm8="},            // unused low bits cleared, padding added
           Case{"Zh", "Zg=="},
           Case{"-_8", "+/8="},            // URL-safe characters become standard ones
           Case{"Zm8=ignored", "Zm8="},    // "=" ends the data
           Case{"Zm\t9v *YmE", "Zm9vYmE="},
       }) {
    EXPECT_EQ(base64_reencode_lenient(text), base64) << text;
    // Ties the one-step function to the library's two-step path. For "Zm9" the "9" loses its low
    // bits and becomes "8", just as decoding to "fo" and encoding again gives.
    EXPECT_EQ(base64_reencode_lenient(text), base64_encode(base64_decode_lenient(text))) << text;
  }
  // Two groups make six bytes, less one for the single "=".
  EXPECT_EQ(base64_decoded_size("Zm9vYmE="), 5u);
  EXPECT_EQ(base64_decoded_size("Zg=="), 1u);
  EXPECT_EQ(base64_decoded_size(""), 0u);
}

}  // namespace
}  // namespace tidewell
