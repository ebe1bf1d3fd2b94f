/*
 * Checks that the GIF and WebP encoders refuse a picture before writing anything when it has no
 * pixels, a side past the format's limit, or a frame whose byte count is not width times height
 * times 4. Each refusal must carry a fixed message and numeric code. A table of cases runs through
 * one loop, each case calling its encoder through a shared lambda. Pictures exactly at each
 * format's side limit must still be accepted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/imaging/gif.hpp"
#include "lib/imaging/webp.hpp"

namespace vorlin::imaging {
namespace {

// Builds a picture of the given size with `frames` frames, each holding frameBytes bytes all set
// to 255; passing 0 bytes leaves the frames empty, so only the size checks are exercised.
Picture sized(std::uint32_t w, std::uint32_t h, std::size_t frames, std::size_t frameBytes) {
  Picture p;
  p.width = w;
  p.height = h;
  for (std::size_t i = 0; i < frames; ++i) p.frames.push_back(Frame{std::vector<std::uint8_t>(frameBytes, 255), 0});
  return p;
}

// Pictures the animating encoders refuse before encoding anything, with the
// text and code each refusal carries.
TEST(PictureChecks, EncodersRefuseUnusablePictures) {
  using Encode = std::function<CResult<std::string>(const Picture&)>;
  const Encode toGif = [](const Picture& p) { return gif::encode(p, CompressionParameters{}); };
  const Encode toWebp = [](const Picture& p) { return webp::encode(p, CompressionParameters{}); };
  struct Case {
    const char* what;
    // Points at one of the two const lambdas above, so every case shares them instead of holding
    // its own std::function.
    const Encode* encode;
    Picture picture;
    std::string message;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"gif, no width", &toGif, sized(0, 4, 1, 0), "Picture has no pixels to write as GIF", 20405},
      {"gif, no frame", &toGif, sized(4, 4, 0, 0), "Picture has no pixels to write as GIF", 20405},
      {"gif, too wide", &toGif, sized(65536, 1, 1, 0), "Picture is too large for GIF (at most 65535 pixels per side)",
       20404},
      {"gif, short second frame", &toGif,
       [] {
         // 4 by 4 RGBA needs 64 bytes per frame; both frames start right and the second is cut to
         // 60, one pixel short, so the check must look beyond the first frame.
         auto p = sized(4, 4, 2, 64);
         p.frames[1].rgba.resize(60);
         return p;
       }(),
       "Picture frame has the wrong size", 20405},
      {"webp, no height", &toWebp, sized(4, 0, 1, 0), "Picture has no pixels to write as WebP", 20311},
      {"webp, too tall", &toWebp, sized(1, 16384, 1, 0),
       "Picture is too large for WebP (at most 16383 pixels per side)", 20304},
      {"webp, frame of the wrong size", &toWebp, sized(4, 4, 1, 48), "Picture frame has the wrong size", 20311},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = (*c.encode)(c.picture);
    // An ASSERT here leaves the whole test, so a case that encodes successfully skips all cases
    // after it.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(out.error().code, c.code);
  }
  // The largest side each format allows still gets past the checks.
  EXPECT_TRUE(gif::encode(sized(65535, 1, 1, 65535 * 4), CompressionParameters{}).ok());
  EXPECT_TRUE(webp::encode(sized(16383, 1, 1, 16383 * 4), CompressionParameters{}).ok());
}

}  // namespace
}  // namespace vorlin::imaging
