// Runs the HTML sanitiser over the attack-vector table and prints, as JSON, each vector's
// output with remote images blocked and not blocked. The browser harness loads these
// outputs; with --golden the result is the golden file the unit tests compare against.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sanitize/sanitizer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: sanitize_vectors VECTORS.json [--golden]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  bool golden = argc > 2 && std::string(argv[2]) == "--golden";
  nlohmann::ordered_json vectors = nlohmann::ordered_json::parse(in);
  nlohmann::ordered_json out = golden ? nlohmann::ordered_json::object() : nlohmann::ordered_json::array();
  for (const auto& v : vectors) {
    std::string html = v.at("html").get<std::string>();
    nlohmann::ordered_json entry;
    if (!golden) {
      entry["name"] = v.at("name");
      entry["loads"] = v.value("loads", 0);
      entry["restores"] = v.value("restores", v.value("loads", 0));
    }
    entry["blocked"] = tidewell::sanitize_html(html, true);
    entry["unblocked"] = tidewell::sanitize_html(html, false);
    if (golden) {
      out[v.at("name").get<std::string>()] = entry;
    } else {
      out.push_back(entry);
    }
  }
  if (golden) {
    // One vector per line keeps review diffs readable.
    std::cout << "{\n";
    bool first = true;
    for (const auto& [name, entry] : out.items()) {
      std::cout << (first ? "" : ",\n") << nlohmann::ordered_json(name).dump() << ": " << entry.dump();
      first = false;
    }
    std::cout << "\n}\n";
  } else {
    std::cout << out.dump() << "\n";
  }
  return 0;
}
