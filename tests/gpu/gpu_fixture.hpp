#pragma once
// Shared set-up of the encoder tests: the encoder caches are process-wide,
// so every test starts from the state of a fresh process.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/log/log.hpp"
#include "lib/sys/gpu/detection.hpp"
#include "support/standin_ffmpeg.hpp"

namespace vorlin::test {

// The four probe keys of the stand-in, in detection order.
inline const std::vector<std::string> kProbeKeys = {"h264_nvenc:p7", "h264_nvenc:slow", "h264_amf", "h264_qsv"};

class EncoderTest : public ::testing::Test {
 protected:
  EncoderTest() {
    gpu::detail::reset_encoder_caches_for_tests();
    // Every hardware probe fails unless a test says otherwise; the real
    // ffmpeg is not needed for that and is slow to give up on absent GPUs.
    for (const auto& k : kProbeKeys) standin.set(k, StandinMode::Fail);
  }
  ~EncoderTest() override { gpu::detail::reset_encoder_caches_for_tests(); }

  // The encoder (with the preset, when given) of each recorded call.
  std::vector<std::string> called_encoders() const {
    std::vector<std::string> out;
    for (const auto& c : standin.calls()) {
      std::string e = StandinFfmpeg::value_after(c, "-c:v");
      std::string p = StandinFfmpeg::value_after(c, "-preset");
      out.push_back(p.empty() ? e : e + ":" + p);
    }
    return out;
  }

  // The four test encodes of a detection start together, so the stand-in
  // records them in whatever order their processes got going.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  StandinFfmpeg standin;
  log::Capture capture;
};

// An application whose shipped programs cannot be named at all.
class NoSidecarApp final : public app::AppHandle {
 public:
  std::string identifier() const override { return "com.vorlintashmer.app"; }
  Result<platform::Command> sidecar_command(std::string_view) const override {
    return err("current executable path has no parent");
  }
  std::shared_ptr<app::Window> get_window(std::string_view) const override { return nullptr; }
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

}  // namespace vorlin::test
