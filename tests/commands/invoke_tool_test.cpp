// The developer tool: one command per run, answer on standard output, events
// on standard error, exit status 0 or 1.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fsys = std::filesystem;
using vorlin::test::TempDir;

struct Run {
  int status = -1;
  std::string out, err;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Run run_tool(const TempDir& dir, const std::string& name, const std::string& args) {
  const auto tool = fsys::read_symlink("/proc/self/exe").parent_path() / "vorlintashmer-invoke";
  const auto out = dir / "out.txt", err = dir / "err.txt";
  const std::string cmd = quote(tool.string()) + " " + quote(name) + " " + quote(args) + " >" +
                          quote(out.string()) + " 2>" + quote(err.string());
  Run r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = vorlin::test::read_file(out);
  r.err = vorlin::test::read_file(err);
  return r;
}

class InvokeTool : public ::testing::Test {
 protected:
  TempDir data_;
  vorlin::test::ScopedDataHome home_{data_.path()};
  TempDir work_;
  void SetUp() override { fsys::create_directories(data_.path() / "com.vorlintashmer.app" / "assets"); }
};

TEST_F(InvokeTool, AnswersAndFailures) {
  const auto file = work_ / "a.txt";
  vorlin::test::write_file(file, "hello");
  auto r = run_tool(work_, "get_file_metadata", "{\"filePath\":\"" + file.string() + "\"}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"path\":\"" + file.string() +
                       "\",\"fileName\":\"a.txt\",\"mimeType\":\"text/plain\",\"extension\":\"txt\",\"size\":5}\n");

  r = run_tool(work_, "Get_file_metadata", "{}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"Command Get_file_metadata not found\"\n");

  r = run_tool(work_, "delete_file", "{}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"invalid args `path` for command `delete_file`: command delete_file missing required key path\"\n");
}

TEST_F(InvokeTool, PrintsTheEventsOfACompression) {
  const auto clip = work_ / "clip.mp4";
  const std::string make = std::string(VORLIN_SYSTEM_FFMPEG) +
                           " -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -pix_fmt yuv420p " +
                           quote(clip.string());
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto r = run_tool(work_, "compress_video",
                    "{\"videoPath\":\"" + clip.string() +
                        "\",\"convertToExtension\":\"mp4\",\"videoId\":\"t1\",\"shouldMuteVideo\":false,\"quality\":101}");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The answer is the last line.
  const auto last = r.out.rfind('\n', r.out.size() - 2);
  const std::string answer = r.out.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_EQ(answer.rfind("{\"fileName\":\"t1.mp4\",", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("EVENT VideoCompressionProgress {"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"videoId\":\"t1\""), std::string::npos) << r.err;
}

}  // namespace
