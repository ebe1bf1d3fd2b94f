#pragma once
// The content types the program names by file extension, for the page's own
// build files (config/gen/gen_assets.cpp) and for local files the page
// server answers. An extension missing here is left to the caller's content
// check (libmagic at build time, the system's type database at run time).

#include <string_view>

#include "lib/common/text.hpp"

namespace vorlin {

struct MimeByExtension {
  std::string_view extension;  // lower case, without its dot
  std::string_view mime;
};

inline constexpr MimeByExtension kMimeByExtension[] = {
    // The page: documents, scripts, styles and their data.
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
    // Fonts.
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    // Pictures.
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ico", "image/vnd.microsoft.icon"},
    // Videos.
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"avi", "video/x-msvideo"},
};

// The type named for `extension` (without its dot, in any case); empty when
// the table names none.
inline std::string_view mime_for_extension(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  for (const auto& row : kMimeByExtension)
    if (row.extension == lower) return row.mime;
  return {};
}

}  // namespace vorlin
