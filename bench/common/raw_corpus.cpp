/*
 * Renders the synthetic messages as raw mail text with headers and MIME parts, in several charsets
 * and transfer encodings. render() does the work for one message: it picks a charset, converts the
 * body, writes the headers and then chooses the MIME structure. Its choices come from a Choices
 * generator seeded with the corpus seed and the message's position, so rendering one message does
 * not affect the choices for another. Within a message the order of draws matters, as each one
 * shifts those after it.
 */
#include "common/raw_corpus.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>

#include "common/corpus.h"
#include "util/base64.h"
#include "util/time.h"

namespace tidewell::bench {
namespace {

// xorshift64*: the rendering choices of one message, seeded from its position.
class Choices {
 public:
  // A xorshift state of zero would yield nothing but zeros; the added constant keeps it nonzero
  // for seed 0 and index 0. The four discarded steps mix the bits, since neighbouring positions
  // start from nearly equal states.
  Choices(std::uint64_t seed, std::size_t index) : state_((seed * 0x2545F4914F6CDD1Dull) ^ (index + 0x9E37ull)) {
    for (int i = 0; i < 4; ++i) next();
  }
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool percent(unsigned p) { return below(100) < p; }

 private:
  std::uint64_t state_;
};

enum class Script { Latin, Japanese, Russian };

struct Charset {
  const char* label;  // as written in the message
  Script script;
};

constexpr std::array<std::string_view, 8> kJapanese = {
    "お世話になっております。", "会議の資料を添付します。", "ご確認よろしくお願いします。",
    "来週の予定について", "見積書を送付いたします。", "本日はありがとうございました。",
    "進捗を共有します。", "変更点は以下の通りです。"};
constexpr std::array<std::string_view, 8> kRussian = {
    "Добрый день!", "Отправляю отчёт за квартал.", "Прошу подтвердить встречу.",
    "Спасибо за быстрый ответ.", "Файл во вложении.", "Обсудим это завтра.",
    "Срок сдачи проекта перенесли.", "С уважением, команда."};

// Text in a charset, through ICU; what the charset cannot hold becomes its substitute.
std::string encode(std::string_view utf8, const char* charset) {
  if (std::string_view(charset) == "utf-8") return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(charset, &status), ucnv_close);
  if (U_FAILURE(status)) return std::string(utf8);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // Eight bytes per UTF-16 unit leave room for multi-byte characters and for the escape sequences
  // of iso-2022-jp; n then gives the length really used.
  std::string out(static_cast<std::size_t>(text.length()) * 8 + 16, '\0');
  int32_t n = ucnv_fromUChars(cnv.get(), out.data(), static_cast<int32_t>(out.size()), text.getBuffer(), text.length(),
                              &status);
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string quoted_printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  std::size_t line = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out.append("\r\n");
      line = 0;
      continue;
    }
    // Printable ASCII other than = takes one column and so does a space; anything else becomes =XX
    // and takes three, as é in UTF-8 becomes =C3=A9. The width is known before writing, so an
    // escape is not split: at column 73 it would end at 76, and the soft break comes first. The 75
    // leaves room for the = of that break in the 76 columns a line may have.
    std::size_t width = (c >= 33 && c <= 126 && c != '=') || c == ' ' ? 1 : 3;
    if (line + width > 75) {
      out.append("=\r\n");
      line = 0;
    }
    if (width == 1) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    line += width;
  }
  return out;
}

std::string base64_lines(std::string_view bytes) {
  std::string flat = base64_encode(bytes);
  std::string out;
  out.reserve(flat.size() + flat.size() / 38);
  for (std::size_t i = 0; i < flat.size(); i += 76) {
    out.append(flat, i, 76);
    out.append("\r\n");
  }
  return out;
}

// A header text as RFC 2047 encoded words when it is not ASCII: B for Japanese and Russian, Q
// for Latin text.
std::string header_text(std::string_view utf8, const Charset& cs) {
  if (is_ascii(utf8)) return std::string(utf8);
  std::string bytes = encode(utf8, cs.label);
  if (cs.script != Script::Latin) return "=?" + std::string(cs.label) + "?B?" + base64_encode(bytes) + "?=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "=?" + std::string(cs.label) + "?Q?";
  // In Q encoding a space is written _, so a real _ must be escaped along with = and ?. Zoë in
  // iso-8859-1 gives =?iso-8859-1?Q?Zo=EB?=.
  for (unsigned char c : bytes) {
    if (c == ' ') {
      out.push_back('_');
    } else if (c >= 0x80 || c == '=' || c == '?' || c == '_' || c < 0x20) {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "?=";
}

std::string address(const Recipient& r, const Charset& cs) {
  if (!r.name) return r.email;
  std::string name = header_text(*r.name, cs);
  // An encoded word must stay outside quotes, where readers would take it literally, so only plain
  // ASCII names are quoted.
  return (is_ascii(*r.name) ? "\"" + name + "\"" : name) + " <" + r.email + ">";
}

std::string address_list(const std::vector<Recipient>& list, const Charset& cs) {
  std::string out;
  for (const auto& r : list) {
    // Folds the list, one address per line; the leading space marks a continuation of the same
    // header.
    if (!out.empty()) out.append(",\r\n ");
    out.append(address(r, cs));
  }
  return out;
}

std::string rfc2822_date(Timestamp ts, int zone_minutes) {
  // Starts with Thursday because the Unix epoch, day 0, fell on one.
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Shifts the clock by the zone and formats it as if it were UTC, so the day and weekday follow
  // local time: 23:30 UTC at +60 is 00:30 the next day.
  Timestamp local{ts.seconds + zone_minutes * 60, 0};
  CivilTime c = civil_from_timestamp(local);
  std::int64_t days = local.seconds >= 0 ? local.seconds / 86400 : (local.seconds - 86399) / 86400;
  int zone = zone_minutes < 0 ? -zone_minutes : zone_minutes;
  char buf[96];
  // The sign is printed apart from the absolute value, so -300 gives -0500 and 330 gives +0530.
  std::snprintf(buf, sizeof buf, "%s, %u %s %lld %02u:%02u:%02u %c%02d%02d", kDays[static_cast<std::size_t>(((days % 7) + 7) % 7)],
                c.day, kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second,
                zone_minutes < 0 ? '-' : '+', zone / 60, zone % 60);
  return buf;
}

std::string html_of(std::string_view text) {
  std::string out = "<html><head><style>p { margin: 0 0 1em; }</style></head><body><div dir=\"ltr\"><p>";
  for (char c : text) {
    switch (c) {
      case '\n': out.append("<br>\r\n"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '&': out.append("&amp;"); break;
      default: out.push_back(c);
    }
  }
  return out + "</p></div></body></html>\r\n";
}

std::string random_bytes(Choices& choice, std::size_t n) {
  std::string out(n, '\0');
  // Each draw supplies eight bytes, lowest first by shifting, so the result does not depend on the
  // machine's byte order; for n = 12 the second draw gives only four.
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = choice.next();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (k * 8));
  }
  return out;
}

std::string render(const Message& m, std::size_t index, std::uint64_t seed) {
  Choices choice(seed, index);
  static constexpr std::array<Charset, 5> kCharsets = {{{"utf-8", Script::Latin},
                                                        {"iso-8859-1", Script::Latin},
                                                        {"iso-2022-jp", Script::Japanese},
                                                        {"shift_jis", Script::Japanese},
                                                        {"koi8-r", Script::Russian}}};
  std::size_t roll = choice.below(100);
  // Out of 100 rolls, 0 to 14 give iso-8859-1, 15 to 19 iso-2022-jp, 20 to 22 shift_jis, 23 to 25
  // koi8-r, and the other 74 utf-8.
  const Charset& cs = roll < 15 ? kCharsets[1] : roll < 20 ? kCharsets[2] : roll < 23 ? kCharsets[3]
                      : roll < 26 ? kCharsets[4] : kCharsets[0];

  std::string subject = m.subject;
  std::string text = m.body_text;
  // The generated text is mostly English, so without these lines a Japanese or Russian charset
  // would have nothing of its own to encode. The subject gets one, the body two to six.
  if (cs.script != Script::Latin) {
    const auto& lines = cs.script == Script::Japanese ? kJapanese : kRussian;
    subject = std::string(lines[choice.below(lines.size())]) + " " + subject;
    std::string extra;
    for (std::size_t i = 0, n = 2 + choice.below(5); i < n; ++i) extra += std::string(lines[choice.below(lines.size())]) + "\n";
    text = extra + "\n" + text;
  }
  std::string body_bytes = encode(text, cs.label);

  int zones[] = {0, 60, 120, -300, -420, 330, 540};
  std::string out;
  out.reserve(body_bytes.size() * 2 + 2048);
  out += "Return-Path: <" + m.from.email + ">\r\n";
  out += "Received: from mail.sender.example (mail.sender.example [192.0.2." + std::to_string(index % 250) +
         "])\r\n\tby mx.receiver.example with ESMTPS id " + std::to_string(1000000 + index) +
         "\r\n\t(version=TLS1_3 cipher=TLS_AES_256_GCM_SHA384 bits=256/256);\r\n\t" + rfc2822_date(m.received_at, 0) + "\r\n";
  out += "Authentication-Results: mx.receiver.example;\r\n\tdkim=pass header.i=@sender.example header.s=s1;\r\n"
         "\tspf=pass (mx.receiver.example: domain designates 192.0.2.1 as permitted sender) smtp.mailfrom=" +
         m.from.email + ";\r\n\tdmarc=pass (p=NONE) header.from=sender.example\r\n";
  // The signature is 96 random bytes, 128 characters in base64; it has the look of one but is not
  // computed from the message.
  out += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=sender.example; s=s1;\r\n"
         "\th=from:to:subject:date:message-id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
         "\tb=" + base64_encode(random_bytes(choice, 96)) + "\r\n";
  out += "From: " + address(m.from, cs) + "\r\n";
  if (!m.to.empty()) out += "To: " + address_list(m.to, cs) + "\r\n";
  if (!m.cc.empty()) out += "Cc: " + address_list(m.cc, cs) + "\r\n";
  out += "Subject: " + header_text(subject, cs) + "\r\n";
  out += "Date: " + rfc2822_date(m.received_at, zones[choice.below(std::size(zones))]) + "\r\n";
  if (m.message_id_header) out += "Message-ID: " + *m.message_id_header + "\r\n";
  if (m.in_reply_to) out += "In-Reply-To: " + *m.in_reply_to + "\r\n";
  if (!m.references.empty()) {
    out += "References:";
    // Each id ends its line and the next begins with a space, which folds them into one header.
    for (const auto& r : m.references) out += " " + r + "\r\n";
  }
  out += "MIME-Version: 1.0\r\n";

  // Both boundaries are drawn even when one or neither is used, so later choices do not shift. The
  // =_ in them cannot occur in quoted-printable text, where = comes before a hex digit or a line
  // break.
  const std::string boundary_alt = "=_alt_" + std::to_string(index) + "_" + std::to_string(choice.next() % 100000);
  const std::string boundary_mix = "=_mix_" + std::to_string(index) + "_" + std::to_string(choice.next() % 100000);
  const std::string text_ct = "text/plain; charset=\"" + std::string(cs.label) + "\"";
  // ISO-2022-JP is 7-bit; the other charsets are sent as quoted-printable or 8bit.
  bool qp = cs.script != Script::Japanese || std::string_view(cs.label) == "shift_jis" ? choice.percent(70) : false;
  std::string text_part_body = qp ? quoted_printable(body_bytes) : body_bytes;
  const std::string text_cte = qp ? "quoted-printable" : (cs.script == Script::Japanese && std::string_view(cs.label) == "iso-2022-jp" ? "7bit" : "8bit");

  // Plain text comes first and HTML last, as readers prefer the last alternative they can show.
  // The HTML is made from the unconverted text and is utf-8 whatever the charset of the plain
  // part.
  auto alternative = [&] {
    std::string alt = "Content-Type: multipart/alternative; boundary=\"" + boundary_alt + "\"\r\n\r\n";
    alt += "--" + boundary_alt + "\r\nContent-Type: " + text_ct + "\r\nContent-Transfer-Encoding: " + text_cte +
           "\r\n\r\n" + text_part_body + "\r\n";
    alt += "--" + boundary_alt + "\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quoted_printable(html_of(text)) + "\r\n";
    alt += "--" + boundary_alt + "--\r\n";
    return alt;
  };

  if (!m.attachments.empty()) {
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary_mix + "\"\r\n\r\n";
    out += "This is a multi-part message in MIME format.\r\n\r\n";
    out += "--" + boundary_mix + "\r\n" + alternative();
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      const Attachment& a = m.attachments[i];
      // The data is 2,000 to 47,999 random bytes, a length that has nothing to do with the
      // attachment's size_bytes.
      std::string data = random_bytes(choice, 2'000 + choice.below(46'000));
      out += "--" + boundary_mix + "\r\nContent-Type: " + a.content_type + "; name=\"" + a.filename + "\"\r\n";
      if (i % 2 == 1) {
        // The same name as RFC 2231 continuation pieces, as some mailers write long names.
        std::size_t half = a.filename.size() / 2;
        out += "Content-Disposition: attachment;\r\n filename*0=\"" + a.filename.substr(0, half) +
               "\";\r\n filename*1=\"" + a.filename.substr(half) + "\"\r\n";
      } else {
        out += "Content-Disposition: attachment; filename=\"" + header_text(a.filename, cs) + "\"\r\n";
      }
      out += "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(data);
    }
    out += "--" + boundary_mix + "--\r\n";
  } else if (choice.percent(58)) {
    // Messages without attachments: 58 % carry both text and HTML, the rest plain text alone.
    out += alternative();
  } else {
    out += "Content-Type: " + text_ct + "\r\nContent-Transfer-Encoding: " + text_cte + "\r\n\r\n" + text_part_body;
  }
  return out;
}

}  // namespace

std::vector<std::string> synthetic_raw_messages(const RawCorpusOptions& options) {
  // Only the count and the seed are passed on, so accounts and folders keep the CorpusOptions
  // defaults; raw[i] is the rendering of message i.
  CorpusOptions corpus;
  corpus.messages = options.messages;
  corpus.seed = options.seed;
  std::vector<Message> messages = synthetic_messages(corpus);
  std::vector<std::string> raw;
  raw.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) raw.push_back(render(messages[i], i, options.seed));
  return raw;
}

}  // namespace tidewell::bench
