#pragma once
// How the HTML sanitiser judges one address taken from a message body.
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::sanitize {

// Where an address appears decides which schemes it may use.
enum class UrlUse {
  Link,             // a/area href, blockquote cite: http, https, mailto, cid, #fragment
  Image,            // img src / srcset: http, https, cid, data:image/*
  Background,       // background= attribute: http, https, cid
  StyleReference,   // CSS url(): cid, data:image/*, #fragment; never a remote load
};

enum class UrlKind { Refused, Local, Remote };

struct UrlVerdict {
  UrlKind kind = UrlKind::Refused;
  // The address as the browser will read it: outer blanks and controls trimmed, tabs and
  // line breaks removed, a protocol-relative address given the https scheme.
  std::string url;
};

// `raw` is the attribute value after entity decoding.
UrlVerdict judge_url(std::string_view raw, UrlUse use);

struct SrcsetCandidate {
  std::string url;          // as written (not yet judged)
  std::string descriptors;  // "2x", "640w" or empty
};
std::vector<SrcsetCandidate> parse_srcset(std::string_view value);

}  // namespace tidewell::sanitize
