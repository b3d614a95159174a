/*
 * Cuts a raw message or part into header block and body, turns the block into UTF-8, and breaks it
 * into name and value pairs that can be indexed by lower-cased name. Each step's result fits the
 * next one's input: split_entity, header_block_text, unfold_headers, header_map, find_header. No
 * state is kept between calls, but split_entity returns views into its argument, so that buffer
 * must outlive them.
 */
#include "mime/headers.h"

#include "mime/charset.h"
#include "util/text.h"

namespace tidewell {

std::vector<HeaderPair> unfold_headers(std::string_view block) {
  std::vector<HeaderPair> pairs;
  HeaderPair current;
  bool open = false;  // `current` holds a header still collecting continuation lines
  auto emit = [&] {
    if (open) {
      // Trimmed again because folding can leave blanks at the ends: "Subject:" followed by "
      // Hello" collects " Hello", and a line of blanks adds a trailing one.
      current.value = std::string(trim_unicode(current.value));
      pairs.push_back(std::move(current));
      open = false;
    }
  };

  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t nl = block.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? block.size() : nl;
    std::string_view line = block.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? block.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (open) {
        current.value.push_back(' ');
        current.value.append(trim_unicode(line));
      }
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the open header, if any, stays open
    // Runs before the empty-name check, so a line such as ": x" still closes the previous header
    // and continuations after it are dropped.
    emit();
    std::string_view name = trim_unicode(line.substr(0, colon));
    if (name.empty()) continue;
    current = HeaderPair{std::string(name), std::string(trim_unicode(line.substr(colon + 1)))};
    open = true;
  }
  emit();
  return pairs;
}

HeaderMap header_map(const std::vector<HeaderPair>& headers) {
  HeaderMap map;
  map.reserve(headers.size());
  for (const auto& h : headers) map.insert_or_assign(to_lower_unicode(h.key), h.value);
  return map;
}

// The pointer refers into the map and lasts only as long as that entry.
const std::string* find_header(const HeaderMap& map, const std::string& lower_name) {
  auto it = map.find(lower_name);
  return it == map.end() ? nullptr : &it->second;
}


std::string header_block_text(std::string_view raw, std::string_view charset_label) {
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() + raw.size() / 4);
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t nl = raw.find('\n', pos);
    // The line keeps its line feed, so the output still has the line ends unfold_headers cuts at.
    std::size_t end = nl == std::string_view::npos ? raw.size() : nl + 1;
    std::string_view line = raw.substr(pos, end - pos);
    if (is_valid_utf8(line)) {
      out.append(line);
    } else {
      out.append(decode_charset(line, charset_label));
    }
    pos = end;
  }
  return out;
}

namespace {

// "Name:" as a header field begins: a name of printable ASCII other than ":", then optionally
// blanks (the obsolete form "Subject :"), then the colon.
bool is_header_field_line(std::string_view line) {
  // Stops at the first blank, so "Hello world: x" is no field: "w" follows the blank, not a colon.
  std::size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] <= '~' && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

}  // namespace

EntitySplit split_entity(std::string_view entity) {
  std::size_t pos = 0;
  bool in_field = false;  // a continuation line may follow
  while (pos < entity.size()) {
    std::size_t nl = entity.find('\n', pos);
    std::size_t next = nl == std::string_view::npos ? entity.size() : nl + 1;
    std::string_view line = entity.substr(pos, next - pos);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return EntitySplit{entity.substr(0, pos), entity.substr(next)};
    // A blank-led first line is no continuation and fails the field test too, which makes the
    // whole entity body.
    const bool continuation = in_field && (line.front() == ' ' || line.front() == '\t');
    if (!continuation && !is_header_field_line(line)) return EntitySplit{entity.substr(0, pos), entity.substr(pos)};
    in_field = true;
    pos = next;
  }
  return EntitySplit{entity, {}};
}

}  // namespace tidewell
