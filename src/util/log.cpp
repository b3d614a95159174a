/*
 * Filters log lines by target and level and writes them to standard output through spdlog. A
 * filter text becomes a list of directives, longest target first, and the first match decides.
 * Filter and logger share one process-wide state behind a reader-writer lock: installing takes it
 * exclusively, checking and writing take it shared. Before any install, checks are answered from
 * the default filter, but writing does nothing because there is no logger yet.
 */
#include "util/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "util/text.h"
#include "util/time.h"

namespace tidewell::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
  std::string lower = to_lower_ascii(text);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

// A directive selects its own target and every target below it in the "::" hierarchy, so
// "tidewell" does not select "tidewell_core".
bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty() || target == directive) return true;
  if (directive.ends_with("::")) return target.starts_with(directive);
  // The size test leaves room for the two characters compared next: "a" selects "a::b" but not
  // "a:b".
  return target.size() > directive.size() + 1 && target.starts_with(directive) &&
         target.substr(directive.size(), 2) == "::";
}

struct State {
  std::shared_mutex mutex;
  // Dereferenced unchecked, so kDefaultFilter must always be a text that parse accepts.
  Filter filter = *Filter::parse(kDefaultFilter);
  std::shared_ptr<spdlog::logger> logger;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  // An empty text passes through once and gives a filter without directives, which lets nothing
  // through. Empty items between commas are skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = trim_unicode(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) {
      if (end == text.size()) break;
      continue;
    }
    Directive d;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A level name wins over a target name: "debug" alone sets the level for every target, while
      // "tidewell" alone opens that target from Trace up.
      if (auto level = parse_level(item)) {
        d.level = *level;
      } else if (valid_target(item)) {
        d.target = std::string(item);
        d.level = Level::Trace;
      } else {
        return std::nullopt;
      }
    } else {
      std::string_view target = item.substr(0, eq);
      auto level = parse_level(item.substr(eq + 1));
      // One bad directive refuses the whole text. Only the ends of an item are trimmed, so "a =
      // info" fails, as does "=info" with its empty target.
      if (!level || !valid_target(target)) return std::nullopt;
      d.target = std::string(target);
      d.level = *level;
    }
    filter.directives_.push_back(std::move(d));
  }
  // The empty target sorts last and so acts as the fallback. Stability keeps equal targets in
  // written order: "a=info,a=debug" leaves a at Info.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

bool Filter::enabled(std::string_view target, Level level) const {
  for (const auto& d : directives_) {
    // The first match is final even when it refuses, so "a::b=off,a=info" silences a::b while a
    // still logs.
    if (target_matches(d.target, target)) return level >= d.level && d.level != Level::Off;
  }
  return false;
}

std::string_view level_label(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
    case Level::Off: break;
  }
  return "  OFF";
}

std::string format_line(std::string_view time_text, Level level, std::string_view target,
                        std::string_view message) {
  return fmt::format("{} {} {}: {}", time_text, level_label(level), target, message);
}

void install(const Filter& filter, bool colour) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.filter = filter;
  spdlog::sink_ptr sink;
  if (colour) {
    sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  } else {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  // The line is formatted here so its layout does not depend on spdlog's level names.
  sink->set_pattern("%^%v%$");
  s.logger = std::make_shared<spdlog::logger>("tidewell", sink);
  // The logger must pass every level, since spdlog's own default of info would drop trace and
  // debug lines the filter had let through.
  s.logger->set_level(spdlog::level::trace);
  s.logger->flush_on(spdlog::level::trace);
}

void install_from_environment() {
  std::optional<Filter> filter;
  if (const char* value = std::getenv(std::string(kFilterVariable).c_str())) {
    std::string_view text(value);
    // A value that is not UTF-8 is handled like an unset one. An empty value does parse, so it
    // silences logging instead of bringing back the default.
    if (is_valid_utf8(text)) filter = Filter::parse(text);
  }
  if (!filter) filter = Filter::parse(kDefaultFilter);
  const char* no_colour = std::getenv("NO_COLOR");
  install(*filter, !(no_colour && *no_colour));
}

bool enabled(std::string_view target, Level level) {
  State& s = state();
  std::shared_lock lock(s.mutex);
  return s.filter.enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  State& s = state();
  // Held until the line is out, so install cannot swap the logger meanwhile. The filter is not
  // consulted here; emit does that first.
  std::shared_lock lock(s.mutex);
  if (!s.logger) return;
  // Indexed by the numeric value of Level, so the order must follow that enum.
  static constexpr spdlog::level::level_enum kLevels[] = {
      spdlog::level::trace, spdlog::level::debug, spdlog::level::info, spdlog::level::warn,
      spdlog::level::err, spdlog::level::off};
  std::string line = format_line(format_timestamp_json(now_utc()), level, target, message);
  // The line goes in as an argument, so braces in a message are not read as format fields.
  s.logger->log(kLevels[static_cast<int>(level)], "{}", line);
}

}  // namespace tidewell::log
