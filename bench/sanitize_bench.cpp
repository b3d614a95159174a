// Sanitising HTML mail bodies of 1 MB and 10 MB, with remote images blocked as the reading
// pane asks. Two body shapes: a markup-heavy newsletter (nested tables, inline styles, images,
// links) and a text-heavy letter. "parse_only" is the HTML parser alone on the same body,
// the floor under which sanitising cannot go. "Hostile" rows are 1 MB of shapes that make the
// parser or the sanitiser do more than linear work, or much more work per byte than ordinary
// mail (one per row, named by its argument); each should take no more than twice the 1 MB
// newsletter in the same run.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sanitize/sanitizer.h"

namespace {

// A repeatable word source: the state starts at the same value in each instance, so a body built
// with a fresh Words has the same text in every run and figures stay comparable.
class Words {
 public:
  std::string next() {
    static const char* const kWords[] = {
        "the", "and", "your", "order", "shipped", "today", "offer", "members", "weekly", "update",
        "news", "product", "release", "notes", "team", "meeting", "quarterly", "report", "café",
        "discount", "details", "account", "security", "übersicht", "schedule", "event", "city"};
    // Unsigned arithmetic wraps at 64 bits, so the step is defined for any state.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of a generator like this repeat after short periods, so the top 31 bits pick
    // the word. The remainder keeps the index inside the list; adding or removing a word changes
    // the generated bodies.
    return kWords[(state_ >> 33) % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  // Joins n words with single spaces and none at the end. Zero or less gives an empty string and
  // leaves the state alone.
  std::string sentence(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      s += next();
    }
    return s;
  }

 private:
  std::uint64_t state_ = 42;
};

// `size` is a lower bound in bytes: it is checked between items only, so the body ends with a
// whole table and runs over by up to one item plus the closing tags.
std::string newsletter(std::size_t size) {
  Words w;
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style type=\"text/css\">"
      "body{margin:0;padding:0} .btn{background:#0a6;color:#fff;border-radius:4px} "
      "@media (max-width:600px){.col{display:block!important;width:100%!important}}"
      "</style></head><body bgcolor=\"#f4f4f4\">";
  for (int item = 0; html.size() < size; ++item) {
    // The item number goes into the link and image addresses, so those differ from item to item
    // and work on one cannot stand in for the rest.
    const std::string id = std::to_string(item);
    html.append("<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
                "align=\"center\" style=\"border-collapse:collapse;background-color:#ffffff\"><tr>"
                "<td class=\"col\" width=\"200\" valign=\"top\" style=\"padding:12px 8px\">"
                "<a href=\"https://shop.example.com/item/");
    html.append(id).append("?utm_source=mail&amp;utm_medium=news\"><img src=\"https://img.example.com/products/");
    html.append(id).append(".jpg\" width=\"180\" height=\"120\" alt=\"").append(w.sentence(3));
    html.append("\" style=\"display:block;border:0\"></a></td>"
                "<td class=\"col\" valign=\"top\" style=\"padding:12px 8px;font-family:Helvetica,Arial,sans-serif;"
                "font-size:14px;line-height:20px;color:#333333\"><h2 style=\"margin:0 0 8px;font-size:18px\">");
    html.append(w.sentence(4)).append("</h2><p style=\"margin:0 0 12px\">").append(w.sentence(40));
    html.append(" &amp; ").append(w.sentence(12)).append("</p><font face=\"Arial\" size=\"2\" color=\"#666666\">");
    html.append(w.sentence(8)).append("</font><br><a class=\"btn\" href=\"https://shop.example.com/buy/").append(id);
    html.append("\" style=\"display:inline-block;padding:8px 16px;text-decoration:none\">").append(w.sentence(2));
    // An embedded cid: image sits beside the remote one, so both kinds of source occur in each
    // item. The names cycle through icon0 to icon6: item 9 uses icon2.
    html.append("</a> <img src=\"cid:icon").append(std::to_string(item % 7));
    html.append("@example\" width=\"16\" height=\"16\" alt=\"\"></td></tr></table>\n");
  }
  html += "</body></html>";
  return html;
}

// Mostly plain text with one short bold run per paragraph, so there is far less markup per byte
// than in newsletter(). The size is a lower bound here too.
std::string letter(std::size_t size) {
  Words w;
  std::string html = "<div dir=\"ltr\">";
  while (html.size() < size) {
    html.append("<p>").append(w.sentence(60)).append(", <b>").append(w.sentence(3)).append("</b> ");
    html.append(w.sentence(50)).append(".</p>\n");
  }
  html += "</div>";
  return html;
}

void run_sanitize(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::string out = tidewell::sanitize_html(body, true);
    // Marks the result as used, so the compiler cannot drop the work that made it.
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes, not output bytes, so the rate can be set beside that of run_parse on the
  // same body.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void run_parse(benchmark::State& state, const std::string& body) {
  GumboOptions options = kGumboDefaultOptions;
  // Stops Gumbo from recording parse errors, which would add allocations to the time on malformed
  // input.
  options.max_errors = 0;
  for (auto _ : state) {
    GumboOutput* output = gumbo_parse_with_options(&options, body.data(), body.size());
    benchmark::DoNotOptimize(output);
    // Freeing the tree is inside the timed loop, so the figure covers parsing and teardown. The
    // options must be the ones used for parsing, since they carry the deallocator.
    gumbo_destroy_output(&options, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The body of `make` at 1 or 10 MiB, built once per shape and size.
template <std::string (*make)(std::size_t)>
const std::string& body(std::int64_t mib) {
  // Each instantiation has its own pair of strings. The first call builds both sizes, even when
  // only the 1 MiB one is asked for.
  static const std::string one = make(std::size_t{1} << 20);
  static const std::string ten = make(std::size_t{10} << 20);
  // Any argument other than 1 gets the 10 MiB body, so a new size needs its own string here.
  return mib == 1 ? one : ten;
}

// The body is an argument of run_sanitize, so it is complete before the timed loop starts.
void BM_Sanitize_Newsletter(benchmark::State& state) { run_sanitize(state, body<newsletter>(state.range(0))); }
void BM_Sanitize_Letter(benchmark::State& state) { run_sanitize(state, body<letter>(state.range(0))); }
void BM_ParseOnly_Newsletter(benchmark::State& state) { run_parse(state, body<newsletter>(state.range(0))); }
void BM_ParseOnly_Letter(benchmark::State& state) { run_parse(state, body<letter>(state.range(0))); }

// `before` counts towards the size and `after` comes on top. The last piece is kept whole: the
// 19-byte style text asked for at 4096 bytes is added 216 times and gives 4104. `piece` must not
// be empty, or the loop cannot reach the size.
std::string repeated(std::string_view piece, std::size_t size, std::string_view before = {},
                     std::string_view after = {}) {
  std::string html(before);
  while (html.size() < size) html.append(piece);
  html.append(after);
  return html;
}

// Like repeated(), but a running number between head and tail makes each piece different: head "
// a" gives " a0 a1 a2", attributes that cannot be taken for duplicates.
std::string numbered(std::string_view head, std::string_view tail, std::size_t size, std::string_view before = {}) {
  std::string html(before);
  for (int i = 0; html.size() < size; ++i) html.append(head).append(std::to_string(i)).append(tail);
  return html;
}

// `make` takes the wanted size in bytes. It is a plain function pointer, so the lambdas in the
// table must not capture anything.
struct HostileShape {
  const char* name;
  std::string (*make)(std::size_t);
};

const HostileShape kHostile[] = {
    {"one_tag_many_attributes", [](std::size_t n) { return numbered(" a", "", n, "<p") + ">x</p>"; }},
    {"open_a_repeated", [](std::size_t n) { return repeated("<a ", n); }},
    {"one_tag_same_bare_attribute", [](std::size_t n) { return repeated(" x", n, "<p") + ">y"; }},
    {"end_tag_many_attributes", [](std::size_t n) { return numbered(" a", "", n, "<p>x</p") + ">"; }},
    {"tags_full_to_the_bound", [](std::size_t n) {
       // Attributes a0 to a63 make each paragraph 254 bytes long, so a 1 MiB body holds 4129 such
       // tags instead of one huge one.
       std::string tag = "<p";
       for (int i = 0; i < 64; ++i) tag += " a" + std::to_string(i);
       return repeated(tag + ">x</p>", n);
     }},
    {"body_attributes_merged", [](std::size_t n) { return numbered("<body a", "></body>", n); }},
    {"deep_divs", [](std::size_t n) { return repeated("<div>", n); }},
    {"formatting_kept_open", [](std::size_t n) { return numbered("<p><b id=", "></p>x", n); }},
    {"misnested_formatting", [](std::size_t n) { return repeated("<b><p>x</b></p>", n); }},
    {"formatting_reopened", [](std::size_t n) {
       // The 127 bold elements are never closed, so the HTML parser opens them again in each later
       // paragraph: 8 bytes of input cost 127 new elements. The ids differ because the parser
       // keeps at most three identical formatting elements in its list.
       std::string open = "<p>";
       for (int i = 0; i < 127; ++i) open += "<b id=" + std::to_string(i) + ">";
       return repeated("<p>x</p>", n, open + "</p>");
     }},
    {"unclosed_tables", [](std::size_t n) { return repeated("<table><tr><td>", n); }},
    {"foster_parented", [](std::size_t n) { return repeated("<span>x</span>", n, "<table>"); }},
    {"unclosed_selects", [](std::size_t n) { return repeated("<select><option>", n); }},
    {"one_long_attribute_value", [](std::size_t n) {
       return repeated("a%20b/", n, "<a href=\"https://example.com/") + "\" style=\"color:red\">x</a>";
     }},
    {"long_style_values", [](std::size_t n) {
       // The inner call bounds each style value at about 4 KB, so the cost comes from many medium
       // values, unlike the single huge one above.
       return repeated("<p style=\"" + repeated("color:red;margin:0 ", 4096) + "\">x</p>", n);
     }},
    {"many_comments", [](std::size_t n) { return repeated("<!-- c --><!---->x", n); }},
    {"many_entities", [](std::size_t n) { return repeated("&amp;&lt;&#169;&#x1F600;&nbsp;&notin;&bogus;", n); }},
    // Style sheets and style attributes built to make the CSS reader nest or rescan.
    {"style_attribute_deep_parens", [](std::size_t n) {
       // The parentheses never close, and in CSS a semicolon inside an open parenthesis does not
       // end the declaration, so each piece nests 1000 levels deeper than the one before.
       return repeated("a:" + std::string(1000, '(') + ";", n, "<p style=\"") + "\">x</p>";
     }},
    {"style_attribute_deep_functions", [](std::size_t n) {
       // The 2000 is a size in bytes: "f(" takes two, so each piece opens 1000 functions.
       return repeated("a:" + repeated("f(", 2000) + ";", n, "<p style=\"") + "\">x</p>";
     }},
    {"style_attribute_closed_parens", [](std::size_t n) {
       // Balanced this time, so the semicolon does end the declaration and the nesting returns to
       // zero after each peak of 1000.
       return repeated("a:" + std::string(1000, '(') + std::string(1000, ')') + ";", n, "<p style=\"") + "\">x</p>";
     }},
    {"style_sheet_open_parens", [](std::size_t n) { return repeated("(", n, "<style>") + "</style>x"; }},
    {"style_sheet_nested_media", [](std::size_t n) { return repeated("@media{", n, "<style>") + "</style>x"; }},
    {"style_sheet_nested_rules", [](std::size_t n) { return repeated("a{b{", n, "<style>") + "</style>x"; }},
    {"style_sheet_open_brackets", [](std::size_t n) { return repeated("[", n, "<style>") + "</style>x"; }},
    {"style_sheet_many_rules", [](std::size_t n) {
       return numbered(".c", "{color:rgb(1,2,3);background:url(a.png)}", n, "<style>") + "</style>x";
     }},
};

void BM_Sanitize_Hostile(benchmark::State& state) {
  // Built on the first call and kept for the whole run, in the order of kHostile, so one index
  // serves both the body and its label.
  static std::vector<std::string> bodies = [] {
    std::vector<std::string> out;
    for (const auto& shape : kHostile) out.push_back(shape.make(std::size_t{1} << 20));
    return out;
  }();
  state.SetLabel(kHostile[state.range(0)].name);
  run_sanitize(state, bodies[static_cast<std::size_t>(state.range(0))]);
}

// The argument is the body size in MiB.
BENCHMARK(BM_Sanitize_Newsletter)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sanitize_Letter)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly_Newsletter)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly_Letter)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
// The argument is the shape's index in kHostile; its name is the row's label.
BENCHMARK(BM_Sanitize_Hostile)->DenseRange(0, std::size(kHostile) - 1)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
