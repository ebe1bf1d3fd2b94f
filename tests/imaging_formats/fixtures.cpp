/*
 * Builds the image fixtures once per process by writing an embedded Python/PIL script into a
 * temporary directory and running it, then offers helpers over that directory. fixtures() creates
 * the directory on first call, and fixture() and write_temp() both go through it, so whichever
 * runs first triggers generation. run_tool() runs an external program and reports success plus its
 * combined output. max_difference() and damaged_forms() compare decoded bytes and derive broken
 * inputs for the decoders.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::test::imaging {

namespace {

// The script saves every file into the directory given as its first argument, so the names it
// writes are the names fixture() callers must use.
const char* kMakeFixtures = R"PY(
import sys, math
from PIL import Image, ImageDraw
out = sys.argv[1]

def frame(w, h, i):
    im = Image.new('RGBA', (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, w - 1, h // 2], fill=(40 * i, 200 - 30 * i, 90, 255))
    d.ellipse([4 + 10 * i, h // 2 - 6, 24 + 10 * i, h // 2 + 14], fill=(250, 250, 20 * i, 255))
    return im

frames = [frame(64, 48, i) for i in range(4)]
frames[0].save(out + '/anim.gif', save_all=True, append_images=frames[1:],
               duration=[100, 200, 300, 400], loop=3, disposal=2, optimize=False)

def photo(w, h):
    im = Image.new('RGB', (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (int(127 + 127 * math.sin(x / 9.0 + y / 23.0)),
                        int(127 + 127 * math.sin(y / 7.0)),
                        int((x * 255) // w) ^ (y & 31))
    return im

p = photo(160, 120)
p.quantize(256, dither=Image.Dither.FLOYDSTEINBERG).save(out + '/photo.gif')
p.save(out + '/still.webp', quality=90)
p.save(out + '/rgb.tif', compression='raw')
a = photo(96, 64).convert('RGBA')
a.putalpha(Image.linear_gradient('L').resize((96, 64)))
a.save(out + '/alpha.webp', lossless=True)
wf = [frame(64, 48, i) for i in range(3)]
wf[0].save(out + '/anim.webp', save_all=True, append_images=wf[1:], duration=120, loop=2, lossless=True)

r = Image.new('RGBA', (64, 48), (200, 100, 50, 255))
ImageDraw.Draw(r).rectangle([0, 0, 31, 47], fill=(200, 100, 50, 128))
r.save(out + '/rgba.tif', compression='raw')
g = Image.new('I;16', (64, 48))
gp = g.load()
for y in range(48):
    for x in range(64):
        gp[x, y] = x * 1000 + y * 7
g.save(out + '/gray16.tif', compression='raw')
pages = [photo(40, 30), photo(50, 20), photo(30, 30)]
pages[0].save(out + '/pages.tif', save_all=True, append_images=pages[1:], compression='raw')
Image.new('F', (16, 16), 0.5).save(out + '/float.tif')
)PY";

struct Fixtures {
  TempDir dir;
  Fixtures() {
    write_file(dir / "make.py", kMakeFixtures);
    auto r = run_tool("/usr/bin/python3", {(dir / "make.py").string(), dir.path().string()});
    // A failed run is recorded as a test failure but does not stop the process, and callers still
    // get the directory path.
    if (!r.ok) {
      ADD_FAILURE() << "fixture generation failed: " << r.out;
    }
  }
};

}  // namespace

const std::filesystem::path& fixtures() {
  // A function-local static is built on the first call only, so the script runs once and every
  // later call returns the same directory.
  static Fixtures f;
  return f.dir.path();
}

std::string fixture(const std::string& name) { return read_file(fixtures() / name); }

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto out = platform::Command(program).args(args).set_stdin(platform::Stdio::Null).output();
  // If the program cannot be started, ok is false and the error takes the place of the output.
  if (!out) return {false, out.error()};
  // Stdout is placed before stderr, so searches such as the frame-count check see both streams.
  return {out->status.success(), out->stdout_bytes + out->stderr_bytes};
}

std::filesystem::path write_temp(const std::string& name, const std::string& bytes) {
  auto p = fixtures() / name;
  write_file(p, bytes);
  return p;
}

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // 1 << 20 (1048576) is above any byte difference of 255, so a length mismatch fails any
  // tolerance.
  if (a.size() != b.size()) return 1 << 20;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

std::vector<std::pair<std::string, std::string>> damaged_forms(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("empty", "");
  // Input shorter than 12 bytes is returned whole.
  out.emplace_back("header only", bytes.substr(0, std::min<std::size_t>(bytes.size(), 12)));
  out.emplace_back("first third", bytes.substr(0, bytes.size() / 3));
  // Input of 40 bytes or fewer gives an empty string instead of an underflowed length.
  out.emplace_back("all but the last 40 bytes", bytes.substr(0, bytes.size() > 40 ? bytes.size() - 40 : 0));
  std::string junk = bytes;
  // The first 16 bytes are kept, so input of 16 bytes or fewer comes back unchanged.
  for (std::size_t i = 16; i < junk.size(); ++i) junk[i] = static_cast<char>(0xA5 ^ (i * 31));
  out.emplace_back("junk after the header", junk);
  return out;
}

}  // namespace vorlin::test::imaging
