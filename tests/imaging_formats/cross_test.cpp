#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"
#include "lib/imaging/gif.hpp"
#include "lib/imaging/tiff.hpp"
#include "lib/imaging/webp.hpp"

namespace vorlin::imaging {
namespace {

using test::imaging::fixture;
using test::imaging::fixtures;
using test::imaging::run_tool;
using test::imaging::write_temp;

struct Codec {
  const char* name;
  std::function<CResult<Picture>(std::string_view)> decode;
  std::function<CResult<std::string>(const Picture&, const CompressionParameters&)> encode;
  // The format's own tool, given the file; true when it reads it.
  std::function<bool(const std::string&)> tool_reads;
};

const std::vector<Codec>& codecs() {
  static const std::vector<Codec> all = {
      {"gif", gif::decode, gif::encode,
       [](const std::string& p) {
         return run_tool("/usr/bin/gifsicle", {"--info", p}).ok;
       }},
      {"webp", webp::decode, webp::encode,
       [](const std::string& p) {
         // dwebp reads stills; animations are checked by their frame list.
         return run_tool("/usr/bin/dwebp", {p, "-o", p + ".png"}).ok ||
                run_tool("/usr/bin/webpmux", {"-info", p}).out.find("Number of frames") != std::string::npos;
       }},
      {"tif", tiff::decode, tiff::encode, [](const std::string& p) { return run_tool("/usr/bin/tiffinfo", {p}).ok; }},
  };
  return all;
}

// Each of these formats' pictures written as each other format, at low
// and full quality, is read back by that format's tool and keeps
// the picture's size; animations stay animated between GIF and WebP.
TEST(Conversions, EveryPairGivesFilesTheTargetsToolReads) {
  const std::vector<std::pair<std::string, const char*>> sources = {
      {"anim.gif", "gif"}, {"still.webp", "webp"}, {"anim.webp", "webp"}, {"rgba.tif", "tif"}};
  for (const auto& [file, from] : sources) {
    const Codec* source = nullptr;
    for (const Codec& c : codecs()) {
      if (std::string(c.name) == from) source = &c;
    }
    auto pic = source->decode(fixture(file));
    ASSERT_TRUE(pic.ok()) << file << ": " << pic.error().text();
    for (const Codec& target : codecs()) {
      if (std::string(target.name) == from) continue;
      for (std::uint32_t q : {10u, 100u}) {
        SCOPED_TRACE(file + " -> " + target.name + " at " + std::to_string(q));
        CompressionParameters p;
        p.gif_quality = p.webp_quality = q;
        const bool single = std::string(target.name) == "tif";
        Picture input = pic.value();
        if (single) input.frames.resize(1);  // other targets take the first frame
        auto out = target.encode(input, p);
        ASSERT_TRUE(out.ok()) << out.error().text();
        const auto path = write_temp(std::string("cross.") + target.name, out.value());
        EXPECT_TRUE(target.tool_reads(path.string()));
        auto back = target.decode(out.value());
        ASSERT_TRUE(back.ok()) << back.error().text();
        EXPECT_EQ(back->width, pic->width);
        EXPECT_EQ(back->height, pic->height);
        EXPECT_EQ(back->frames.size(), single ? 1u : pic->frames.size());
        // GIF keeps only pixels that are mostly transparent as transparent.
        bool expect_alpha = pic->has_alpha;
        if (std::string(target.name) == "gif") {
          expect_alpha = false;
          for (const auto& f : input.frames) {
            for (std::size_t i = 3; i < f.rgba.size(); i += 4) expect_alpha = expect_alpha || f.rgba[i] < 128;
          }
        }
        EXPECT_EQ(back->has_alpha, expect_alpha);
      }
    }
  }
}

}  // namespace
}  // namespace vorlin::imaging
