#pragma once
// A still picture of a video for the page: the frame at one second (or the
// first frame of a shorter video), written by ffmpeg as a JPEG into the
// cache folder under a fresh id.

#include <string>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"
#include "lib/runtime/runtime.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::ffmpeg {

inline constexpr const char* kVideoIsCorrupted = "Video is corrupted.";
inline constexpr std::size_t kThumbnailIdLength = 21;

inline constexpr const char* kNoPicture = "No picture could be taken from the video.";

// Answers the id, "<id>.jpg" and the cache-folder path of the picture:
// the frame at one second, or the first frame of a shorter video. Success
// means the picture is there (or the window closed during the run). Fails
// with the context's text, "File does not exist in given path.", the
// system's text when the picture's file cannot be created or ffmpeg cannot
// start, "Could not attach to main window", "Video is corrupted.", ffmpeg's
// own failure ("ffmpeg failed (<status>): <last error line>") or "No picture
// could be taken from the video."; a failed call leaves no picture file.
runtime::Task<Result<VideoThumbnail>> generate_video_thumbnail(app::AppHandlePtr app, std::string videoPath);

}  // namespace vorlin::ffmpeg
