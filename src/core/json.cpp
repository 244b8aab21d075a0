// SPDX-License-Identifier: MIT
#include "core/json.hpp"

#include <algorithm>
#include <limits>

namespace telvo::json {

size_t nestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{': deepest = std::max(deepest, ++depth); break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

namespace {

// Writing a document out (and comparing or copying it) recurses once per
// level, so outside text deeper than any real document is refused before
// it becomes a value at all.
template <class J>
Result<J> parseLimited(std::string_view text) {
  if (nestingDepth(text) > kMaxDepth)
    return makeError("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  try {
    return J::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Not only parse_error: a number beyond a double's range is an
    // out_of_range thrown from inside the parser.
    return makeError(std::string("invalid JSON: ") + e.what());
  }
}

}  // namespace

Result<Json> parse(std::string_view text) { return parseLimited<Json>(text); }
Result<OrderedJson> parseOrdered(std::string_view text) { return parseLimited<OrderedJson>(text); }

std::string_view typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::null: return "null";
    default: return "value";
  }
}

std::string Reader::path(std::string_view key) const {
  if (where_.empty()) return std::string(key);
  return where_ + "." + std::string(key);
}

void Reader::fail(std::string_view field, std::string_view expected, const Json& got) {
  if (err_) return;
  std::string shown(typeName(got));
  if (got.is_number()) shown += " " + got.dump();
  err_ = makeError("json: cannot unmarshal " + shown + " into field " + std::string(field) + " of type " +
                   std::string(expected));
}

const Json* Reader::find(const Json& obj, std::string_view key) const {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Reader::root(const Json& doc) {
  if (doc.is_object() || doc.is_null()) return true;
  if (!err_) err_ = makeError("json: cannot unmarshal " + std::string(typeName(doc)) + " into an object");
  return false;
}

bool Reader::str(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = find(obj, key);
  if (!v) return true;
  if (!v->is_string()) {
    fail(path(key), "string", *v);
    return false;
  }
  out = v->get<std::string>();
  return true;
}

bool Reader::i64(const Json& obj, std::string_view key, std::int64_t& out) {
  const Json* v = find(obj, key);
  if (!v) return true;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
    return true;
  }
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    return true;
  }
  fail(path(key), "int64", *v);
  return false;
}

bool Reader::i32(const Json& obj, std::string_view key, int& out) {
  std::int64_t wide = out;
  const Json* v = find(obj, key);
  if (!v) return true;
  Reader probe;
  if (!probe.i64(obj, key, wide) || wide < std::numeric_limits<int>::min() ||
      wide > std::numeric_limits<int>::max()) {
    fail(path(key), "int", *v);
    return false;
  }
  out = static_cast<int>(wide);
  return true;
}

bool Reader::boolean(const Json& obj, std::string_view key, bool& out) {
  const Json* v = find(obj, key);
  if (!v) return true;
  if (!v->is_boolean()) {
    fail(path(key), "bool", *v);
    return false;
  }
  out = v->get<bool>();
  return true;
}

bool Reader::optBoolean(const Json& obj, std::string_view key, std::optional<bool>& out) {
  if (!find(obj, key)) return true;
  bool value = false;
  if (!boolean(obj, key, value)) return false;
  out = value;
  return true;
}

bool Reader::strList(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  const Json* v = find(obj, key);
  if (!v) return true;
  if (!v->is_array()) {
    fail(path(key), "[]string", *v);
    return false;
  }
  std::vector<std::string> items;
  bool ok = true;
  for (size_t i = 0; i < v->size(); ++i) {
    const Json& e = (*v)[i];
    if (e.is_string()) {
      items.push_back(e.get<std::string>());
    } else {
      // A wrong element keeps its slot empty, as the rest still fits.
      items.emplace_back();
      if (!e.is_null()) {
        fail(path(key) + "[" + std::to_string(i) + "]", "string", e);
        ok = false;
      }
    }
  }
  out = std::move(items);
  return ok;
}

const Json* Reader::typed(const Json& obj, std::string_view key, bool (Json::*is)() const noexcept,
                          std::string_view expected) {
  const Json* v = find(obj, key);
  if (!v) return nullptr;
  if (!(v->*is)()) {
    fail(path(key), expected, *v);
    return nullptr;
  }
  return v;
}

const Json* Reader::object(const Json& obj, std::string_view key) { return typed(obj, key, &Json::is_object, "object"); }
const Json* Reader::array(const Json& obj, std::string_view key) { return typed(obj, key, &Json::is_array, "array"); }

std::string escapeHTML(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 16);
  // <, > and & occur in JSON text only inside strings, so a plain
  // replacement cannot change the structure.
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {
template <class J>
std::string writeImpl(const J& v) {
  std::string out = escapeHTML(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  out.push_back('\n');
  return out;
}
}  // namespace

std::string writeForPage(const Json& v) { return writeImpl(v); }
std::string writeForPage(const OrderedJson& v) { return writeImpl(v); }

}  // namespace telvo::json
