#pragma once
// A still picture of a video for the page: the frame at one second, written
// by ffmpeg as a JPEG into the cache folder under a fresh id.

#include <string>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"
#include "lib/runtime/runtime.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::ffmpeg {

inline constexpr const char* kVideoIsCorrupted = "Video is corrupted.";
inline constexpr std::size_t kThumbnailIdLength = 21;

// Answers the id, "<id>.jpg" and the cache-folder path that ffmpeg was told
// to write; success means ffmpeg ran and was waited for, not that the file
// exists. Fails with the context's text, "File does not exist in given
// path.", the system's text when ffmpeg cannot start, "Could not attach to
// main window" or "Video is corrupted.".
runtime::Task<Result<VideoThumbnail>> generate_video_thumbnail(app::AppHandlePtr app, std::string videoPath);

}  // namespace vorlin::ffmpeg
