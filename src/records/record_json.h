#pragma once
// The machinery behind every record's JSON form: one field table per record drives the
// writer (members in field order) and the reader (object form in any order, positional
// array form, required and optional fields, duplicates refused, other members skipped).
// Internal to the record codecs; callers use records/json.h.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "records/account.h"
#include "records/commands.h"
#include "records/content.h"
#include "records/events.h"
#include "util/time.h"

namespace tidewell {

// ---- One value of each kind. Declared before the templates below so that they find them.

void json_write(JsonWriter& w, const std::string& value);
void json_write(JsonWriter& w, bool value);
void json_write(JsonWriter& w, std::uint16_t value);
void json_write(JsonWriter& w, std::uint32_t value);
void json_write(JsonWriter& w, std::uint64_t value);
void json_write(JsonWriter& w, float value);
void json_write(JsonWriter& w, const Timestamp& value);
template <typename E>
  requires std::is_enum_v<E>
void json_write(JsonWriter& w, E value) {
  w.string(to_text(value));
}

bool json_read(JsonReader& r, std::string& out);
bool json_read(JsonReader& r, bool& out);
bool json_read(JsonReader& r, std::uint16_t& out);
bool json_read(JsonReader& r, std::uint32_t& out);
bool json_read(JsonReader& r, std::uint64_t& out);
bool json_read(JsonReader& r, Timestamp& out);
bool json_read(JsonReader& r, AuthResult& out);
bool json_read(JsonReader& r, TlsVersion& out);

// Records (defined with their field tables in the *_json.cpp files).
void json_write(JsonWriter& w, const Recipient& value);
void json_write(JsonWriter& w, const HeaderPair& value);
void json_write(JsonWriter& w, const SecurityStatus& value);
void json_write(JsonWriter& w, const Attachment& value);
void json_write(JsonWriter& w, const Folder& value);
void json_write(JsonWriter& w, const ThreadSummary& value);
void json_write(JsonWriter& w, const Message& value);
void json_write(JsonWriter& w, const ThreadDetail& value);
void json_write(JsonWriter& w, const AccountSummary& value);
void json_write(JsonWriter& w, const AuthConfig& value);
void json_write(JsonWriter& w, const AccountSecrets& value);
void json_write(JsonWriter& w, const MailEventPayload& value);
void json_write(JsonWriter& w, const SignInReadiness& value);
void json_write(JsonWriter& w, const SearchHit& value);
void json_write(JsonWriter& w, const MovedCopies& value);
void json_write(JsonWriter& w, const MessageRef& value);

bool json_read(JsonReader& r, Recipient& out);
bool json_read(JsonReader& r, HeaderPair& out);
bool json_read(JsonReader& r, SecurityStatus& out);
bool json_read(JsonReader& r, Attachment& out);
bool json_read(JsonReader& r, AuthConfig& out);
bool json_read(JsonReader& r, AccountSecrets& out);
bool json_read(JsonReader& r, TokenExchangeResponse& out);
bool json_read(JsonReader& r, SendRequest& out);
bool json_read(JsonReader& r, MovedCopies& out);
bool json_read(JsonReader& r, MessageRef& out);
bool json_read(JsonReader& r, MessageAction& out);
bool json_read(JsonReader& r, ImapInput& out);

template <typename T>
concept JsonReadable = requires(JsonReader& r, T& v) {
  { json_read(r, v) } -> std::same_as<bool>;
};

// ---- Lists and optional values.

template <typename T>
void json_write(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const T& item : list) json_write(w, item);
  w.end_array();
}

template <typename T>
void json_write(JsonWriter& w, const std::optional<T>& value) {
  if (value) json_write(w, *value);
  else w.null();
}

// The elements already in `out` are read into again (each first reset to a fresh value), so a
// vector read over and over keeps the room its elements' strings have.
template <JsonReadable T>
bool json_read(JsonReader& r, std::vector<T>& out) {
  if (!r.begin_array()) return false;
  std::size_t count = 0;
  bool has = false;
  while (true) {
    if (!r.next_element(has)) break;
    if (!has) {
      out.resize(count);
      return true;
    }
    if (count < out.size()) out[count] = T{};
    else out.emplace_back();
    if (!json_read(r, out[count++])) break;
  }
  out.resize(count);
  return false;
}

template <JsonReadable T>
bool json_read(JsonReader& r, std::optional<T>& out) {
  JsonKind kind;
  if (!r.peek(kind)) return false;
  if (kind == JsonKind::Null) {
    out.reset();
    return r.read_null();
  }
  T value{};
  if (!json_read(r, value)) return false;
  out = std::move(value);
  return true;
}

// ---- Field tables.

enum FieldFlags : unsigned {
  kRequired = 0,
  kOptional = 1,      // may be absent from the object form (the record keeps its default)
  kTrailing = 2 | 1,  // may also be left off at the end of the array form
  kOmitNone = 4,      // written only when it holds a value
};

template <typename R>
struct Field {
  std::string_view name;
  unsigned flags = kRequired;
  void (*write)(JsonWriter&, const R&) = nullptr;
  bool (*read)(JsonReader&, R&) = nullptr;  // null when the record is never read
  bool (*is_none)(const R&) = nullptr;
};

template <typename>
struct MemberPointer;
template <typename R, typename T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Type = T;
};

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The table entry of one data member: field<&Recipient::email>("email").
template <auto Member>
constexpr Field<typename MemberPointer<decltype(Member)>::Record> field(std::string_view name,
                                                                        unsigned flags = kRequired) {
  using R = typename MemberPointer<decltype(Member)>::Record;
  using T = typename MemberPointer<decltype(Member)>::Type;
  Field<R> f{name, flags};
  f.write = [](JsonWriter& w, const R& record) { json_write(w, record.*Member); };
  if constexpr (JsonReadable<T>) f.read = [](JsonReader& r, R& record) { return json_read(r, record.*Member); };
  if constexpr (kIsOptional<T>) f.is_none = [](const R& record) { return !(record.*Member).has_value(); };
  return f;
}

template <typename R>
struct RecordSpec {
  std::string_view name;  // as failure texts name it: "struct {name}", "struct {name} with N elements"
  std::span<const Field<R>> fields;
};

// ---- Writing.

template <typename R>
void write_members(JsonWriter& w, const R& record, std::span<const Field<R>> fields) {
  for (const Field<R>& f : fields) {
    if ((f.flags & kOmitNone) && f.is_none(record)) continue;
    w.key(f.name);
    f.write(w, record);
  }
}

template <typename R>
void write_record(JsonWriter& w, const R& record, const RecordSpec<R>& spec) {
  w.begin_object();
  write_members(w, record, spec.fields);
  w.end_object();
}

// ---- Reading.

// A member whose value was checked and passed over, to be read later.
struct MemberSpan {
  std::string name;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The remaining members of an object whose opening brace was consumed, closing brace included.
bool collect_members(JsonReader& r, std::vector<MemberSpan>& members);
// A command argument's members as its parsed object holds them: one per name (the last one
// given), in ascending byte order of the names.
void order_as_parsed_object(std::vector<MemberSpan>& members);
std::string invalid_length(std::size_t count, std::string_view expected);

// The object form's bookkeeping: which fields were seen, and the checks at the end.
template <typename R>
class MemberReader {
 public:
  MemberReader(const RecordSpec<R>& spec, R& out) : spec_(spec), out_(out) {}

  // Reads the value of member `name` from `value` into its field, or skips it.
  bool take(JsonReader& value, std::string_view name) {
    const auto& fields = spec_.fields;
    const auto it = std::ranges::find(fields, name, &Field<R>::name);
    if (it == fields.end()) return value.skip_value();
    const std::uint64_t bit = std::uint64_t{1} << (it - fields.begin());
    if (seen_ & bit) return value.fail("duplicate field `" + std::string(name) + "`");
    seen_ |= bit;
    return it->read(value, out_);
  }

  // The same for a member collected earlier: read from its own span, failures kept by `r`.
  bool take(JsonReader& r, const MemberSpan& member) {
    JsonReader value(r.text(), member.begin, member.end, r.options());
    return take(value, member.name) || r.fail_from(value);
  }

  // After the closing brace: the first required field that never occurred.
  bool finish(JsonReader& r) {
    for (std::size_t i = 0; i < spec_.fields.size(); ++i) {
      const Field<R>& f = spec_.fields[i];
      if (!(f.flags & kOptional) && !(seen_ & (std::uint64_t{1} << i)))
        return r.fail("missing field `" + std::string(f.name) + "`");
    }
    return true;
  }

 private:
  const RecordSpec<R>& spec_;
  R& out_;
  std::uint64_t seen_ = 0;
};

// The array form after its opening bracket (and any elements before the record's own).
template <typename R>
bool read_positional(JsonReader& r, R& out, const RecordSpec<R>& spec) {
  bool has = false;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const Field<R>& f = spec.fields[i];
    if (!r.next_element(has)) return false;
    if (!has) {
      // Only trailing fields may be left off, and every one after them must be too.
      for (std::size_t j = i; j < spec.fields.size(); ++j) {
        if ((spec.fields[j].flags & kTrailing) != kTrailing) {
          const std::string expected = "struct " + std::string(spec.name) + " with " +
                                       std::to_string(spec.fields.size()) + " elements";
          return r.fail(invalid_length(j, expected));
        }
      }
      return true;
    }
    if (!f.read(r, out)) return false;
  }
  if (!r.next_element(has)) return false;
  if (!has) return true;
  if (!r.options().value_mode) return r.fail_trailing_characters();
  std::size_t count = spec.fields.size() + 1;
  while (r.skip_value() && r.next_element(has) && has) ++count;
  return !r.failed() && r.fail(invalid_length(count, "fewer elements in array"));
}

template <typename R>
bool read_object(JsonReader& r, R& out, const RecordSpec<R>& spec) {
  MemberReader<R> members(spec, out);
  if (!r.begin_object()) return false;
  if (r.options().value_mode) {
    std::vector<MemberSpan> spans;
    if (!collect_members(r, spans)) return false;
    order_as_parsed_object(spans);
    for (const MemberSpan& m : spans)
      if (!members.take(r, m)) return false;
    return members.finish(r);
  }
  std::string name;
  bool has = false;
  while (true) {
    if (!r.next_member(name, has)) return false;
    if (!has) return members.finish(r);
    if (!members.take(r, name)) return false;
  }
}

// A record in either form; any other JSON value fails as "invalid type ... struct {name}".
template <typename R>
bool read_record(JsonReader& r, R& out, const RecordSpec<R>& spec) {
  JsonKind kind;
  if (!r.peek(kind)) return false;
  // Fields the text leaves out read as a fresh record's, whatever `out` held before.
  out = R{};
  if (kind == JsonKind::Object) return read_object(r, out, spec);
  if (kind == JsonKind::Array) return r.begin_array() && read_positional(r, out, spec);
  return r.fail_invalid_type("struct " + std::string(spec.name));
}

// A variant's name from a JSON string, as the index of `names`; "unknown variant" otherwise.
bool read_variant_name(JsonReader& r, std::span<const std::string_view> names, std::size_t& index);
bool fail_unknown_variant(JsonReader& r, std::string_view found, std::span<const std::string_view> names);

// ---- Whole texts.

template <typename T>
std::string to_json_text(const T& value) {
  JsonWriter w;
  json_write(w, value);
  return w.take();
}

template <JsonReadable T>
[[nodiscard]] JsonResult<T> from_json_text(std::string_view text, JsonReaderOptions options = {}) {
  JsonReader r(text, options);
  T value{};
  if (!json_read(r, value) || !r.finish()) return std::unexpected(r.error());
  return value;
}

// The same into `out`, reusing what it holds (see the vector reader); on failure `out` holds
// whatever was read before the fault.
template <JsonReadable T>
[[nodiscard]] JsonResult<void> from_json_text_into(std::string_view text, T& out) {
  JsonReader r(text);
  if (!json_read(r, out) || !r.finish()) return std::unexpected(r.error());
  return {};
}

}  // namespace tidewell
