#pragma once
// Raw Internet messages for parser benchmarks, rendered from the synthetic mailbox of corpus.h so
// that they share its threads, people and words. Deterministic: the same options give the same
// bytes everywhere.
//
// Shapes: about a third single-part text/plain (8bit or quoted-printable), about 45 %
// multipart/alternative (quoted-printable plain text and an HTML version), and every message with
// attachments multipart/mixed around an alternative part with 1-3 base64 attachments of 2-48 KB.
// About 15 % are written in ISO-8859-1, 5 % in ISO-2022-JP, 3 % in Shift_JIS and 3 % in KOI8-R (with
// Japanese or Russian text); non-ASCII subjects, display names and file names are RFC 2047 encoded
// words, some file names RFC 2231 parameters. Every message carries Received, Authentication-Results
// and DKIM-Signature headers as a receiving server leaves them.
#include <cstdint>
#include <string>
#include <vector>

namespace tidewell::bench {

struct RawCorpusOptions {
  std::size_t messages = 20'000;
  std::uint64_t seed = 1;
};

std::vector<std::string> synthetic_raw_messages(const RawCorpusOptions& options);

}  // namespace tidewell::bench
