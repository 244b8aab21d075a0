// SPDX-License-Identifier: MIT
#pragma once
// The page reaches the hub only through the launcher: these handlers take a
// page request, make one hub request and turn the answer into a reply the
// page can use. They keep nothing between requests.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "companion/hub.hpp"
#include "net/http_server.hpp"

namespace telvo::companion {

// A skin is a 64x64 PNG of a few KiB; the page refuses anything above
// 256 KiB before it gets here.
inline constexpr size_t kSkinBodyLimit = 307200;
inline constexpr size_t kFlagBodyLimit = 3u << 20;
inline constexpr size_t kFlagReplyLimit = 65536;
inline constexpr size_t kHubJSONLimit = 2u << 20;

inline constexpr std::string_view kNotFound = "404 page not found";
inline constexpr std::string_view kSkinNick = "Сначала введи ник: 3–16 символов, латиница, цифры и _";
inline constexpr std::string_view kFlagNick = "Сначала введи ник на главной";
inline constexpr std::string_view kChronicleNick = "Введи ник на главной";
inline constexpr std::string_view kUnreadable = "Не удалось прочитать файл";
inline constexpr std::string_view kSkinTooBig = "Файл скина больше 300 КБ";
inline constexpr std::string_view kFlagTooBig = "Файл больше 3 МБ";
inline constexpr std::string_view kSkinHubDown = "нет связи с сервером скинов";
inline constexpr std::string_view kSkinUploadHubDown = "Сервер скинов недоступен. Проверь, что сервер включён.";
inline constexpr std::string_view kFlagHubDown = "Сервер недоступен. Проверь, что сервер включён.";
inline constexpr std::string_view kHubDown = "Сервер недоступен";

// /api/skin/get?nick=: the player's skin PNG, or 404 when the hub has none.
net::ServerResponse apiSkinGet(const Hub& hub, const net::ServerRequest& req);
// /api/skin/upload?nick=: forwards the PNG with the nickname's token.
net::ServerResponse apiSkinUpload(const Hub& hub, const net::ServerRequest& req);
// /api/flag/upload?nick=: forwards the image with the nickname's token and
// answers with the hub's JSON, its loopback flag address made public.
net::ServerResponse apiFlagUpload(const Hub& hub, const net::ServerRequest& req);
// GETs a hub JSON document and passes its status and body through.
net::ServerResponse proxyHubJSON(const Hub& hub, const std::string& path);
// /api/chronicle?nick=
net::ServerResponse apiChronicle(const Hub& hub, const net::ServerRequest& req);
// /api/fame
net::ServerResponse apiFame(const Hub& hub, const net::ServerRequest& req);

// The flag address as other players can use it: a hub that named itself by
// the loopback address gets the public base in front of "/flags/".
std::string publicFlagURL(const std::string& url, const std::vector<std::string>& bases);

}  // namespace telvo::companion
