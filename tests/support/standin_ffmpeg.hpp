#pragma once
// A stand-in ffmpeg for the hardware encoders this machine lacks.
//
//   StandinFfmpeg f;                          // temp folder with the script
//   f.set("h264_nvenc:p7", StandinMode::Ok);  // modern NVENC probe/encode work
//   f.set("h264_amf", StandinMode::Fail);
//   auto app = f.app();                       // InProcessApp using that folder
//   ... run code that starts ffmpeg through `app` ...
//   auto calls = f.calls();                   // every call's arguments, in order
//
// The script is installed as "vorlintashmer_ffmpeg" in the folder. It picks
// its behaviour by the encoder after the first "-c:v" (key "ENCODER"), or by
// that encoder with the value after the first "-preset" (key
// "ENCODER:PRESET", checked first). Anything not configured runs the real
// ffmpeg with the same arguments, so libx264 (and the failing probes of
// absent hardware) are real. A probe is a call whose output is "-"; the
// output of an encode is the last argument, or the one before a final "-y".

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app/in_process_app.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::test {

enum class StandinMode {
  Fail,        // exit 1 with a line on standard error
  Ok,          // exit 0; an encode prints out_time progress lines and writes output_bytes()
  Short,       // like Ok, but the output has 500 bytes
  EncodeFail,  // a probe succeeds, an encode fails like Fail
  Meet,        // fails once four calls in this mode run at the same time (standard error
               // "met"), or after ten seconds alone ("alone")
};

class StandinFfmpeg {
 public:
  StandinFfmpeg();

  // Configures one key ("h264_amf" or "h264_nvenc:slow").
  void set(const std::string& key, StandinMode mode);
  // Size of the fake output of an Ok encode (default 4096).
  void set_output_bytes(std::size_t bytes);
  // Removes the program, so starting it fails as a missing program does.
  void remove_program();

  // Every call so far, one list of arguments (without the program) each.
  std::vector<std::vector<std::string>> calls() const;
  void clear_calls();

  // An application whose shipped programs are looked up in dir().
  std::shared_ptr<app::InProcessApp> app() const { return app_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path program() const { return dir_.path() / "vorlintashmer_ffmpeg"; }

  // Helpers for reading calls: the value after the first occurrence of
  // `flag` (empty when absent), and whether the call is a probe.
  static std::string value_after(const std::vector<std::string>& call, std::string_view flag);
  static bool is_probe(const std::vector<std::string>& call);

 private:
  void write_conf() const;

  TempDir dir_;
  std::vector<std::pair<std::string, StandinMode>> modes_;
  std::size_t bytes_ = 4096;
  std::shared_ptr<app::InProcessApp> app_;
};

}  // namespace vorlin::test
