// SPDX-License-Identifier: MIT
#pragma once
// Reading the launcher's JSON documents field by field. A reader assigns
// every value that fits and remembers the first one that did not, so one
// mechanism serves documents that fail whole on a wrong type (check error())
// and those that keep what fits (ignore it). JSON null leaves a field as it
// was; unknown keys are never looked at.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace telvo::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// No document of ours comes near this; anything from outside that nests
// deeper is refused whole.
inline constexpr size_t kMaxDepth = 256;

// The deepest nesting of arrays and objects in text, brackets inside
// strings not counted. Text that is not JSON gets some number; the parser
// refuses it anyway.
size_t nestingDepth(std::string_view text);

// Parses text; the error says where it broke. Deeper than kMaxDepth is an
// error too.
Result<Json> parse(std::string_view text);
// The same, keeping the keys in the document's order.
Result<OrderedJson> parseOrdered(std::string_view text);

class Reader {
 public:
  explicit Reader(std::string where = "") : where_(std::move(where)) {}

  // Each returns false when the key is present with a wrong type.
  bool str(const Json& obj, std::string_view key, std::string& out);
  bool i64(const Json& obj, std::string_view key, std::int64_t& out);
  bool i32(const Json& obj, std::string_view key, int& out);
  bool boolean(const Json& obj, std::string_view key, bool& out);
  bool optBoolean(const Json& obj, std::string_view key, std::optional<bool>& out);
  bool strList(const Json& obj, std::string_view key, std::vector<std::string>& out);
  // The object under key, or nullptr when absent or null; a wrong type is
  // recorded and also gives nullptr.
  const Json* object(const Json& obj, std::string_view key);
  // The array under key, as for object().
  const Json* array(const Json& obj, std::string_view key);
  // The document root must be an object.
  bool root(const Json& doc);

  // Records a failure found by the caller (first one wins).
  void fail(std::string_view field, std::string_view expected, const Json& got);
  const std::optional<Error>& error() const { return err_; }
  Result<void> result() const { return err_ ? Result<void>(*err_) : Result<void>(); }

  // For nested records: while a Scope lives, failures are named below it
  // ("files[2].size").
  class Scope {
   public:
    Scope(Reader& r, std::string_view name) : r_(r), saved_(r.where_) { r_.where_ = r_.path(name); }
    ~Scope() { r_.where_ = std::move(saved_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Reader& r_;
    std::string saved_;
  };
  std::string path(std::string_view key) const;

 private:
  const Json* find(const Json& obj, std::string_view key) const;
  const Json* typed(const Json& obj, std::string_view key, bool (Json::*is)() const noexcept, std::string_view expected);
  std::string where_;
  std::optional<Error> err_;
};

std::string_view typeName(const Json& v);

// Composes text for the page: one value, then a line break, with < > &
// written as \u003c \u003e \u0026 so the text is safe inside HTML.
std::string writeForPage(const Json& v);
// The same escaping applied to JSON text already composed.
std::string escapeHTML(std::string_view jsonText);
std::string writeForPage(const OrderedJson& v);

}  // namespace telvo::json
