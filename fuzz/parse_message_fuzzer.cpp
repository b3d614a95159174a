// Feeds arbitrary bytes to parse_message and checks what every result must satisfy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mime/parser.h"
#include "util/base64.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto m = tidewell::parse_message(raw);
  if (!m) {
    if (m.error().kind != tidewell::ErrorKind::Mime) std::abort();
    return 0;
  }
  // Everything a message yields is text for JSON records: it must be valid UTF-8.
  auto check = [](std::string_view s) {
    if (!tidewell::is_valid_utf8(s)) std::abort();
  };
  check(m->subject);
  check(m->body_text);
  if (m->body_html) check(*m->body_html);
  check(m->from.email);
  for (const auto& h : m->headers) {
    check(h.key);
    check(h.value);
  }
  for (const auto* list : {&m->to, &m->cc, &m->bcc}) {
    for (const auto& r : *list) {
      check(r.email);
      if (r.name) check(*r.name);
    }
  }
  for (const auto& a : m->attachments) {
    check(a.filename);
    check(a.content_type);
    auto bytes = tidewell::base64_decode_strict(a.data_base64.value_or(""));
    if (!bytes || bytes->size() != a.size_bytes) std::abort();
  }
  return 0;
}
