// SPDX-License-Identifier: MIT
#include "install/expand.hpp"

namespace telvo::install {

using json::Json;

std::string substitute(std::string_view text, const Placeholders& table) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    auto it = table.find(text.substr(open + 2, close - open - 2));
    if (it == table.end()) {
      // Not ours: keep the "${" and look for a placeholder after it.
      out.append(text.substr(pos, open + 2 - pos));
      pos = open + 2;
      continue;
    }
    out.append(text.substr(pos, open - pos));
    out.append(it->second);
    pos = close + 1;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::vector<std::string> expandArgs(const std::vector<Json>& elements, const Features& features,
                                    const Placeholders& table, std::string_view os) {
  std::vector<std::string> out;
  for (const Json& e : elements) {
    if (e.is_string()) {
      out.push_back(substitute(e.get_ref<const std::string&>(), table));
      continue;
    }
    if (!e.is_object()) continue;
    auto rules = decodeRules(e);
    if (!rules || !rulesAllow(*rules, features, os)) continue;
    auto value = e.find("value");
    if (value == e.end() || value->is_null()) value = e.find("values");
    if (value == e.end()) continue;
    if (value->is_string()) {
      out.push_back(substitute(value->get_ref<const std::string&>(), table));
    } else if (value->is_array()) {
      bool allStrings = true;
      for (const Json& item : *value) allStrings = allStrings && item.is_string();
      if (!allStrings) continue;  // a list is used whole or not at all
      for (const Json& item : *value) out.push_back(substitute(item.get_ref<const std::string&>(), table));
    }
  }
  return out;
}

}  // namespace telvo::install
