/*
 * Turns single values to and from JSON and supplies the non-template helpers that the record
 * templates build on. Readers return false on failure and leave the details in the JsonReader, so
 * callers just pass the false on. In value mode an object is read in two passes: collect_members
 * notes where the values lie, order_as_parsed_object sorts and thins them, and MemberReader then
 * reads each from its span.
 */
#include "records/record_json.h"

namespace tidewell {
namespace {

constexpr std::string_view kTimestampExpected = "an RFC 3339 date and time";

// One of an enumeration's texts: a JSON string, or an object whose only member is named by
// the text and holds null. Values are in declaration order, as `texts` lists them.
template <typename E>
bool read_enum(JsonReader& r, E& out, std::string_view type_name, std::span<const std::string_view> texts) {
  JsonKind kind;
  if (!r.peek(kind)) return false;
  std::size_t index = 0;
  if (kind == JsonKind::String) {
    if (!read_variant_name(r, texts, index)) return false;
  } else if (kind == JsonKind::Object) {
    std::string name;
    bool has = false;
    if (!r.begin_object() || !r.next_member(name, has, "variant identifier")) return false;
    // An empty object has no member to name a variant, so it fails before the lookup.
    if (!has) return r.fail("expected value");
    const auto it = std::ranges::find(texts, name);
    if (it == texts.end()) return fail_unknown_variant(r, name, texts);
    index = static_cast<std::size_t>(it - texts.begin());
    // Takes the null and then looks for the closing brace; a second member sets has and is refused
    // below.
    if (!r.read_null() || !r.next_member(name, has)) return false;
    if (has) return r.fail("expected value");
  } else {
    return r.fail_invalid_type("enum " + std::string(type_name));
  }
  // index is a position in texts, so the cast needs enumerators numbered from 0 without gaps in
  // that same order: the third text becomes the enumerator of value 2.
  out = static_cast<E>(index);
  return true;
}

}  // namespace

void json_write(JsonWriter& w, const std::string& value) { w.string(value); }
void json_write(JsonWriter& w, bool value) { w.boolean(value); }
void json_write(JsonWriter& w, std::uint16_t value) { w.unsigned_integer(value); }
void json_write(JsonWriter& w, std::uint32_t value) { w.unsigned_integer(value); }
void json_write(JsonWriter& w, std::uint64_t value) { w.unsigned_integer(value); }
void json_write(JsonWriter& w, float value) { w.f32(value); }
void json_write(JsonWriter& w, const Timestamp& value) { w.string(format_timestamp_json(value)); }

bool json_read(JsonReader& r, std::string& out) { return r.read_string(out); }
bool json_read(JsonReader& r, bool& out) { return r.read_bool(out); }

bool json_read(JsonReader& r, std::uint16_t& out) {
  std::uint64_t value = 0;
  // The bound goes to the reader because the cast below would silently wrap: 65536 would become 0.
  if (!r.read_unsigned(value, 0xFFFF, "u16")) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool json_read(JsonReader& r, std::uint32_t& out) {
  std::uint64_t value = 0;
  if (!r.read_unsigned(value, 0xFFFFFFFF, "u32")) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool json_read(JsonReader& r, std::uint64_t& out) { return r.read_unsigned(out, UINT64_MAX, "u64"); }

bool json_read(JsonReader& r, Timestamp& out) {
  std::string text;
  if (!r.read_string(text, kTimestampExpected)) return false;
  const auto parsed = parse_rfc3339(text);
  // A string that does not parse fails with the same expected text as a value of the wrong kind,
  // and out keeps its earlier value.
  if (!parsed) return r.fail_invalid_string_value(text, kTimestampExpected);
  out = *parsed;
  return true;
}

bool json_read(JsonReader& r, AuthResult& out) { return read_enum(r, out, "AuthResult", auth_result_texts()); }
bool json_read(JsonReader& r, TlsVersion& out) { return read_enum(r, out, "TlsVersion", tls_version_texts()); }

bool read_variant_name(JsonReader& r, std::span<const std::string_view> names, std::size_t& index) {
  std::string found;
  if (!r.read_string(found, "variant identifier")) return false;
  const auto it = std::ranges::find(names, found);
  if (it == names.end()) return fail_unknown_variant(r, found, names);
  index = static_cast<std::size_t>(it - names.begin());
  return true;
}

bool fail_unknown_variant(JsonReader& r, std::string_view found, std::span<const std::string_view> names) {
  // Readers of secrets name no text they found, not even a wrong tag.
  std::string message = r.options().redact_values ? "unknown variant" : "unknown variant `" + std::string(found) + "`";
  message += ", expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(names[i]) + "`";
  }
  return r.fail(std::move(message));
}

bool collect_members(JsonReader& r, std::vector<MemberSpan>& members) {
  MemberSpan member;
  bool has = false;
  while (true) {
    if (!r.next_member(member.name, has)) return false;
    if (!has) return true;
    // Only the value's offsets are kept; it is read later from the reader's text, which has to
    // stay alive until then.
    if (!r.skip_value(member.begin, member.end)) return false;
    members.push_back(member);
  }
}

void order_as_parsed_object(std::vector<MemberSpan>& members) {
  // The sort must be stable: equal names stay in text order, so the last of a run is the last one
  // given. Members b=1, a=2, b=3 sort to a=2, b=1, b=3 and leave a=2, b=3.
  std::ranges::stable_sort(members, {}, &MemberSpan::name);
  // Of equal names keep the last, as a parsed object keeps the last value given.
  std::vector<MemberSpan> kept;
  // Later turns look only at higher positions, so members[i] can be moved out here.
  for (std::size_t i = 0; i < members.size(); ++i)
    if (i + 1 == members.size() || members[i + 1].name != members[i].name) kept.push_back(std::move(members[i]));
  members = std::move(kept);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

}  // namespace tidewell
