// Throughput of parse_message over the synthetic raw corpus, side by side with GMime 3 parsing
// and decoding the same messages (headers, addresses, every part's content in UTF-8 or bytes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/raw_corpus.h"
#include "mime/parser.h"

#ifdef TIDEWELL_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

using tidewell::bench::RawCorpusOptions;

// Times parse_message and GMime on one shared corpus and prints how their throughputs compare.
// Before the timed runs, main parses the corpus once with each side and prints the tallies, which
// show whether both found a similar amount of content. The benchmarks then pass over the same
// messages, and a reporter derived from the console one records their speeds. Main finally looks
// those up by benchmark name to print the ratios. Without GMime only the parse_message part is
// built.
const std::vector<std::string>& corpus() {
  // Built on the first call with the default options, 20,000 messages from seed 1. Main makes that
  // call before the benchmarks run, so the generation is not timed.
  static const std::vector<std::string> messages = tidewell::bench::synthetic_raw_messages(RawCorpusOptions{});
  return messages;
}

// Size of the raw messages, summed once. Both sides' throughput is based on these input bytes, not
// on the decoded output.
std::size_t corpus_bytes() {
  static const std::size_t total = [] {
    std::size_t n = 0;
    for (const auto& m : corpus()) n += m.size();
    return n;
  }();
  return total;
}

// What a parse yields, summed, so that neither side's work can be skipped and the two can be
// compared for plausibility.
struct Tally {
  // The two sides sort content differently, so expect totals of similar size, not equal ones. A
  // text attachment, for instance, adds to text_bytes in the converting GMime run.
  std::size_t messages = 0, failures = 0, attachments = 0, attachment_bytes = 0, text_bytes = 0;
};

void parse_ours(const std::string& raw, Tally& t) {
  auto m = tidewell::parse_message(raw);
  // Counted before the result is checked, so messages includes the failures.
  ++t.messages;
  if (!m) {
    ++t.failures;
    return;
  }
  t.attachments += m->attachments.size();
  for (const auto& a : m->attachments) t.attachment_bytes += a.size_bytes;
  t.text_bytes += m->body_text.size() + (m->body_html ? m->body_html->size() : 0) + m->subject.size();
  // Makes the compiler treat the whole result as used, including the fields the tally does not
  // read.
  benchmark::DoNotOptimize(m);
}

// One pass over the whole corpus per iteration; `make` gives a fresh accumulator for each pass.
template <typename Acc, typename Parse>
void parse_corpus(benchmark::State& state, Acc (*make)(), Parse parse) {
  for (auto _ : state) {
    Acc acc = make();
    for (const auto& raw : corpus()) parse(raw, acc);
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}

void BM_TidewellParseMessage(benchmark::State& state) {
  // Tally is named outright because a lambda converts to the function pointer `make` only when Acc
  // need not be deduced.
  parse_corpus<Tally>(state, [] { return Tally{}; }, parse_ours);
}
// The minimum time becomes part of the reported name, as /min_time:3.000, and main searches for
// that exact text. Change both together.
BENCHMARK(BM_TidewellParseMessage)->Unit(benchmark::kMillisecond)->MinTime(3.0);

#ifdef TIDEWELL_HAVE_GMIME
// Travels through GMime's untyped user pointer to gmime_decode_part, which needs the switch as
// well as the tally.
struct GMimeRun {
  Tally tally;
  bool convert_charsets = true;
};

// Called by GMime for the parts of a message. Multipart containers match neither branch and add
// nothing themselves.
void gmime_decode_part(GMimeObject*, GMimeObject* part, gpointer data) {
  auto& run = *static_cast<GMimeRun*>(data);
  auto& t = run.tally;
  // A text part is also a GMIME_PART, so this test must come first. With conversion off, text
  // parts fall through to the plain decoding below.
  if (GMIME_IS_TEXT_PART(part) && run.convert_charsets) {
    const char* disposition = g_mime_object_get_disposition(part);
    if (disposition && g_ascii_strcasecmp(disposition, "attachment") == 0) ++t.attachments;
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));  // decoded and in UTF-8
    if (text) t.text_bytes += strlen(text);
    // The text is a new string owned by the caller; g_free accepts null.
    g_free(text);
  } else if (GMIME_IS_PART(part)) {
    // Text parts get here only with conversion off. They are not counted as attachments, yet their
    // bytes go into attachment_bytes, so that run's tally differs from the converting one.
    if (!GMIME_IS_TEXT_PART(part)) ++t.attachments;
    benchmark::DoNotOptimize(g_mime_part_get_filename(GMIME_PART(part)));
    // Writing the content into a memory stream forces the transfer decoding, and the stream's
    // length is the decoded size.
    GMimeStream* sink = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), sink);  // decoded
    t.attachment_bytes += static_cast<std::size_t>(g_mime_stream_length(sink));
    g_object_unref(sink);
  }
}

// Reads names and addresses so that their decoding is part of the measured work. A missing header
// may give a null list. For a group only the name is read, not its members.
void count_addresses(InternetAddressList* list) {
  if (!list) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    benchmark::DoNotOptimize(internet_address_get_name(a));
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) benchmark::DoNotOptimize(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
  }
}

void parse_gmime(const std::string& raw, GMimeRun& run) {
  Tally& t = run.tally;
  ++t.messages;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  // Parser and stream are released below on both paths; the message exists only on the other one.
  if (!message) {
    ++t.failures;
  } else {
    const char* subject = g_mime_message_get_subject(message);  // encoded words decoded
    if (subject) t.text_bytes += strlen(subject);
    benchmark::DoNotOptimize(g_mime_message_get_message_id(message));
    benchmark::DoNotOptimize(g_mime_message_get_date(message));
    count_addresses(g_mime_message_get_from(message));
    count_addresses(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_TO));
    count_addresses(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_CC));
    // The header is absent in messages that answer nothing. The parsed list is freed at once, as
    // only the work of parsing it counts.
    if (const char* refs = g_mime_object_get_header(GMIME_OBJECT(message), "References")) {
      GMimeReferences* r = g_mime_references_parse(nullptr, refs);
      if (r) g_mime_references_free(r);
    }
    // Must run before the message is released, since the parts belong to it.
    g_mime_message_foreach(message, gmime_decode_part, &run);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
}

// Text parts decoded into UTF-8 (GMime converts charsets with iconv), as parse_message does.
void BM_GMimeParseAndDecode(benchmark::State& state) {
  parse_corpus<GMimeRun>(state, [] { return GMimeRun{}; }, parse_gmime);
}
BENCHMARK(BM_GMimeParseAndDecode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// For reference: text parts only transfer-decoded, left in their charset (less work than ours).
void BM_GMimeParseWithoutCharsets(benchmark::State& state) {
  parse_corpus<GMimeRun>(state, [] { return GMimeRun{Tally{}, false}; }, parse_gmime);
}
BENCHMARK(BM_GMimeParseWithoutCharsets)->Unit(benchmark::kMillisecond)->MinTime(3.0);
#endif

// Keeps each benchmark's throughput so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual table row first, then records wall-clock throughput. The library's own rate
  // uses processor time by default, so the two may differ.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Skips aggregate rows such as means, which are not measured runs, and times of zero, which
      // would divide by zero below.
      if (run.run_type != Run::RT_Iteration || run.real_accumulated_time <= 0) continue;
      // The accumulated time covers all iterations, so the bytes must too: 4 passes over 250 MB in
      // 5 s give 200 MB/s. With repetitions the last one stays in the map.
      double mb = static_cast<double>(corpus_bytes()) * static_cast<double>(run.iterations) / 1e6;
      mb_per_s_[run.benchmark_name()] = mb / run.real_accumulated_time;
    }
  }
  const std::map<std::string, double>& throughput() const { return mb_per_s_; }

 private:
  std::map<std::string, double> mb_per_s_;
};

void print_tally(const char* who, const Tally& t) {
  std::printf("%-9s messages %zu, failures %zu, attachments %zu (%zu bytes), text %zu bytes\n", who, t.messages,
              t.failures, t.attachments, t.attachment_bytes, t.text_bytes);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TIDEWELL_HAVE_GMIME
  // GMime must be initialised before its first use, which is the tally pass below, and shut down
  // after its last.
  g_mime_init();
#endif
  // Takes the library's own flags, such as a filter, out of the arguments.
  benchmark::Initialize(&argc, argv);
  std::printf("corpus: %zu messages, %.1f MB\n", corpus().size(), static_cast<double>(corpus_bytes()) / 1e6);
  Tally ours;
  for (const auto& raw : corpus()) parse_ours(raw, ours);
  print_tally("ours:", ours);
#ifdef TIDEWELL_HAVE_GMIME
  GMimeRun theirs;
  for (const auto& raw : corpus()) parse_gmime(raw, theirs);
  print_tally("gmime:", theirs.tally);
#endif

  RatioReporter reporter;
  // The passed reporter replaces the default console output, which is why it derives from it.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& tp = reporter.throughput();
  for (const auto& [name, mbs] : tp) std::printf("%-28s %8.1f MB/s\n", name.c_str(), mbs);
  // A benchmark that was filtered out or not built is missing from the map, and its ratio is then
  // left out.
  auto ours_it = tp.find("BM_TidewellParseMessage/min_time:3.000");
  auto gmime_it = tp.find("BM_GMimeParseAndDecode/min_time:3.000");
  auto plain_it = tp.find("BM_GMimeParseWithoutCharsets/min_time:3.000");
  if (ours_it != tp.end() && gmime_it != tp.end() && gmime_it->second > 0) {
    // Above 1 means parse_message is faster: 300 MB/s against 150 MB/s prints 2.00.
    std::printf("parse_message / GMime (parse and decode) throughput ratio: %.2f\n", ours_it->second / gmime_it->second);
  }
  if (ours_it != tp.end() && plain_it != tp.end() && plain_it->second > 0) {
    std::printf("parse_message / GMime (no charset conversion) throughput ratio: %.2f\n",
                ours_it->second / plain_it->second);
  }
  benchmark::Shutdown();
#ifdef TIDEWELL_HAVE_GMIME
  g_mime_shutdown();
#endif
  return 0;
}
