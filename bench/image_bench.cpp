// Image benchmark: our compress and convert operations against Debian's own
// tools at matching settings, on the same pictures in one run. For every
// case it prints both output sizes and their ratio (ours / theirs), both
// times and their ratio, and the SSIM of each output against its source
// as ffmpeg's ssim filter measures it.
//
// Pictures: photographs found under /usr/share/backgrounds (Debian's
// lomiri-wallpapers package ships some) and graphics from the icon and
// documentation packages, scaled to at most 1280 pixels wide, plus pictures
// made with ffmpeg's test sources. Tools run as separate processes, so
// their times include process start; ours are in-process calls.
//
// Usage: image_bench [max-photos] [format...] (default 3 photographs, every
// format; naming formats, as JPEG or GIF, runs only their cases; WebP20 is
// a 20-megapixel photograph to WebP, timed against cwebp), or
// image_bench --scaling [max-megapixels] for PNG time and memory against
// size; VORLIN_BENCH_KEEP=1 keeps the work folder. Our side keeps ICC
// profiles, the tools drop them, which shows as a small size difference on
// pictures that carry one.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/app/in_process_app.hpp"
#include "lib/commands/image_command.hpp"
#include "lib/imaging/image.hpp"
#include "platform/child_process.hpp"
#include "platform/short_id.hpp"

namespace fs = std::filesystem;
using vorlin::imaging::CompressionParameters;
using vorlin::imaging::OutputImageFormat;

namespace {

struct Run {
  bool ok = false;
  std::string output;
};

// The tools are found on PATH, as a shell would find them.
fs::path find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(candidate, ec)) return candidate;
  }
  return name;
}

Run run(const std::string& program, const std::vector<std::string>& args) {
  auto out = vorlin::platform::Command(find_tool(program)).args(args).set_stdin(vorlin::platform::Stdio::Null).output();
  if (!out) return {false, out.error()};
  return {out->status.success(), out->stdout_bytes + out->stderr_bytes};
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs each step in turn and times them together; false when one fails.
std::optional<double> timed_tools(const std::vector<std::pair<std::string, std::vector<std::string>>>& steps) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& [program, args] : steps) {
    auto r = run(program, args);
    if (!r.ok) {
      std::cerr << "  " << program << " failed: " << r.output.substr(0, 300) << "\n";
      return std::nullopt;
    }
  }
  return seconds_since(t0);
}

// SSIM of `a` against `b` over all frames; nullopt when ffmpeg cannot read
// one of them (animated WebP, for one).
std::optional<double> ssim(const fs::path& a, const fs::path& b) {
  auto r = run("ffmpeg", {"-hide_banner", "-nostdin", "-i", a.string(), "-i", b.string(), "-lavfi",
                          "[0:v]format=rgb24[x];[1:v]format=rgb24[y];[x][y]ssim", "-f", "null", "-"});
  if (!r.ok) return std::nullopt;
  std::smatch m;
  static const std::regex all("All:([0-9.]+)");
  std::optional<double> last;
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), all); it != std::sregex_iterator(); ++it) {
    last = std::stod((*it)[1].str());
  }
  return last;
}

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

CompressionParameters params_for(std::uint8_t q) {
  // As the compress command fills them.
  CompressionParameters p;
  p.jpeg_quality = q;
  p.gif_quality = q;
  p.webp_quality = q;
  p.png_quality = std::min<std::uint32_t>(q, 100);
  p.lossless = q >= 100;
  return p;
}

struct Case {
  std::string format;
  std::string label;   // picture and settings
  fs::path source;     // what both sides start from
  fs::path reference;  // what SSIM is measured against
  std::function<vorlin::imaging::CResult<void>(const fs::path& out)> ours;
  std::vector<std::pair<std::string, std::vector<std::string>>> theirs;  // writes `their_out`
  fs::path our_out, their_out;
  std::string tool;
  fs::path eq_input;        // JPEG and WebP cases: what the tool reads when matching our SSIM
  std::string command_ext;  // when set, also run through compress_image to this extension
  std::uint8_t quality = 75;
};

struct Row {
  std::string format, label, tool;
  std::uintmax_t ours = 0, theirs = 0;
  double our_time = 0, their_time = 0;
  std::optional<double> our_ssim, their_ssim;
  std::optional<double> equal_bytes;  // the tool's bytes at our SSIM
  int equal_quality = 0;
  std::optional<std::uintmax_t> command_bytes;
  double command_time = 0;
};

// An encoder of the plain tool at one quality, writing `out`.
using ToolAtQuality = std::function<bool(int quality, const fs::path& out)>;

// The tool's bytes at the SSIM `target`: its quality searched by halving,
// the size interpolated (on a log scale) between the two qualities around it.
std::optional<std::pair<double, int>> tool_at_ssim(const ToolAtQuality& encode, int lowest, const fs::path& reference,
                                                   double target, const fs::path& scratch) {
  auto probe = [&](int q) -> std::optional<std::pair<double, double>> {
    if (!encode(q, scratch)) return std::nullopt;
    auto s = ssim(scratch, reference);
    if (!s) return std::nullopt;
    return std::pair{*s, double(size_of(scratch))};
  };
  int lo = lowest, hi = 100;
  auto at_lo = probe(lo), at_hi = probe(hi);
  if (!at_lo || !at_hi || at_hi->first < target || at_lo->first > target) return std::nullopt;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    auto m = probe(mid);
    if (!m) return std::nullopt;
    if (m->first < target)
      lo = mid, at_lo = m;
    else
      hi = mid, at_hi = m;
  }
  const double span = at_hi->first - at_lo->first;
  const double t = span > 0 ? (target - at_lo->first) / span : 1.0;
  return std::pair{std::exp(std::log(at_lo->second) + t * (std::log(at_hi->second) - std::log(at_lo->second))), hi};
}

ToolAtQuality cjpeg_at(const fs::path& input) {
  return [input](int q, const fs::path& out) {
    return run("cjpeg",
               {"-quality", std::to_string(q), "-progressive", "-optimize", "-outfile", out.string(), input.string()})
        .ok;
  };
}

ToolAtQuality cwebp_at(const fs::path& input) {
  return [input](int q, const fs::path& out) {
    return run("cwebp", {"-quiet", "-q", std::to_string(q), input.string(), "-o", out.string()}).ok;
  };
}

std::string fixed(double v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string opt(const std::optional<double>& v, int digits) { return v ? fixed(*v, digits) : "n/a"; }

// Seconds and peak memory of one library call, run in a child process so
// each size has its own peak. The child's resident memory before the call
// (the program and its libraries) is reported apart, so the ratio to the
// picture shows what the job itself holds.
struct Measured {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user and system, all threads: steadier than wall time on a busy machine
  double peak_mib = 0;
  double base_mib = 0;
};

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

template <class F>
Measured in_child(F f) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double base = resident_mib();
    if (write(fds[1], &base, sizeof base) != sizeof base) _exit(2);
    close(fds[1]);
    _exit(f() ? 0 : 1);
  }
  close(fds[1]);
  double base = 0;
  if (pid > 0 && read(fds[0], &base, sizeof base) != sizeof base) base = 0;
  close(fds[0]);
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return {};
  const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds_since(t0), cpu, ru.ru_maxrss / 1024.0, base};
}

// PNG time and memory against the picture's size: one photograph scaled to
// 1, 4, 16 and 64 megapixels, written as a JPEG at 92 and converted to PNG
// (lossless, and lossy at 75) through the library.
int scaling(const fs::path& work, const fs::path& photo, int max_mp) {
  std::printf("%-8s %-14s %8s %10s %10s %9s %9s %10s %10s\n", "MP", "case", "s", "s/MP", "cpu s/MP", "peak MiB",
              "base MiB", "peak/raw", "added/raw");
  for (int mp : {1, 4, 16, 64}) {
    if (mp > max_mp) break;
    const int w = static_cast<int>(std::lround(std::sqrt(mp * 1e6 * 3 / 2) / 2) * 2);
    const int h = static_cast<int>(std::lround(w * 2 / 3.0 / 2) * 2);
    const fs::path ppm = work / ("scale" + std::to_string(mp) + ".ppm");
    const fs::path jpg = work / ("scale" + std::to_string(mp) + ".jpg");
    if (!run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", photo.string(), "-vf",
                        "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=lanczos", "-frames:v", "1",
                        "-pix_fmt", "rgb24", ppm.string()})
             .ok ||
        !run("cjpeg", {"-quality", "92", "-outfile", jpg.string(), ppm.string()}).ok) {
      std::cerr << "could not make the " << mp << " MP picture\n";
      return 1;
    }
    fs::remove(ppm);
    const double raw_mib = double(w) * h * 3 / (1 << 20);
    for (std::uint8_t q : {std::uint8_t(100), std::uint8_t(75)}) {
      const fs::path out = work / ("scale" + std::to_string(mp) + "q" + std::to_string(q) + ".png");
      Measured m =
          in_child([&] { return vorlin::imaging::convert(jpg, out, params_for(q), OutputImageFormat::Png).ok(); });
      const double real_mp = double(w) * h / 1e6;
      std::printf("%-8.1f %-14s %8s %10s %10s %9.0f %9.0f %10.1f %10.1f%s\n", real_mp,
                  q == 100 ? "jpeg->png" : "jpeg->png q75", fixed(m.seconds, 2).c_str(),
                  fixed(m.seconds / real_mp, 3).c_str(), fixed(m.cpu_seconds / real_mp, 3).c_str(), m.peak_mib,
                  m.base_mib, m.peak_mib / raw_mib, (m.peak_mib - m.base_mib) / raw_mib, m.ok ? "" : "  FAILED");
      std::fflush(stdout);
      fs::remove(out);
    }
    fs::remove(jpg);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--scaling") {
    const fs::path work = fs::temp_directory_path() / ("vorlin-image-bench-" + vorlin::platform::short_id(8));
    fs::create_directories(work);
    std::vector<fs::path> photos;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/usr/share/backgrounds", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      if (it->path().extension() == ".jpg") photos.push_back(it->path());
    std::sort(photos.begin(), photos.end());
    if (photos.empty()) {
      std::cerr << "no photographs under /usr/share/backgrounds (install lomiri-wallpapers)\n";
      return 1;
    }
    const int rc = scaling(work, photos.front(), argc > 2 ? std::atoi(argv[2]) : 64);
    fs::remove_all(work, ec);
    return rc;
  }
  const std::size_t max_photos = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 3;
  const fs::path work = fs::temp_directory_path() / ("vorlin-image-bench-" + vorlin::platform::short_id(8));
  fs::create_directories(work);
  std::cout << "work folder: " << work << "\n";
  // compress_image writes into the app-data folder: a private one here.
  fs::create_directories(work / "data");
  setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  auto app = std::make_shared<vorlin::app::InProcessApp>();
  app->add_window("main");

  // --- Pictures --------------------------------------------------------
  std::vector<fs::path> photos;
  for (const char* dir : {"/usr/share/backgrounds", "/usr/share/wallpapers", "/usr/share/images/desktop-base"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      auto ext = it->path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if ((ext == ".jpg" || ext == ".jpeg") && size_of(it->path()) > 100 * 1024) photos.push_back(it->path());
    }
  }
  std::sort(photos.begin(), photos.end());
  if (photos.size() > max_photos) photos.resize(max_photos);
  std::vector<fs::path> graphics;
  for (const char* p : {"/usr/share/icons/Adwaita/512x512/devices/camera-web.png",
                        "/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png",
                        "/usr/share/info/gnupg-module-overview.png"}) {
    if (fs::exists(p)) graphics.push_back(p);
  }
  if (photos.empty()) std::cout << "no photographs found under /usr/share (install lomiri-wallpapers)\n";

  // Masters: PNG (RGB for photographs, RGBA kept for graphics) and PPM
  // for cjpeg, at most 1280 pixels wide.
  struct Master {
    std::string name;
    fs::path png, ppm;
    bool photo;
  };
  std::vector<Master> masters;
  auto make_master = [&](const std::string& name, const std::vector<std::string>& input, bool photo) {
    Master m{name, work / (name + ".png"), work / (name + ".ppm"), photo};
    std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    a.insert(a.end(), input.begin(), input.end());
    auto scale = std::vector<std::string>{"-vf", "scale='min(1280,iw)':-2:flags=lanczos", "-frames:v", "1"};
    auto png = a;
    png.insert(png.end(), scale.begin(), scale.end());
    png.insert(png.end(), {"-pix_fmt", photo ? "rgb24" : "rgba", m.png.string()});
    auto ppm = a;
    ppm.insert(ppm.end(), scale.begin(), scale.end());
    ppm.insert(ppm.end(), {"-pix_fmt", "rgb24", m.ppm.string()});
    // A photograph's PNG is made from its PPM, so it carries no ICC profile
    // the tools would drop: both sides start from the same bytes.
    if (photo)
      png = {"-hide_banner", "-loglevel",    "error",    "-nostdin", "-y",
             "-i",           m.ppm.string(), "-pix_fmt", "rgb24",    m.png.string()};
    if (run("ffmpeg", ppm).ok && run("ffmpeg", png).ok) masters.push_back(m);
  };
  int k = 0;
  for (const auto& p : photos) make_master("photo" + std::to_string(++k), {"-i", p.string()}, true);
  k = 0;
  for (const auto& p : graphics) make_master("graphic" + std::to_string(++k), {"-i", p.string()}, false);
  make_master("testsrc", {"-f", "lavfi", "-i", "testsrc2=size=960x540:rate=1"}, true);

  // An animation for GIF and WebP.
  const fs::path anim_gif = work / "anim.gif";
  run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                 "testsrc2=size=320x240:rate=10:duration=2", "-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse",
                 anim_gif.string()});

  // --- Cases -----------------------------------------------------------
  std::vector<Case> cases;
  auto ours_compress = [](fs::path src, CompressionParameters p) {
    return [src, p](const fs::path& out) { return vorlin::imaging::compress(src, out, p); };
  };
  auto ours_convert = [](fs::path src, CompressionParameters p, OutputImageFormat f) {
    return [src, p, f](const fs::path& out) { return vorlin::imaging::convert(src, out, p, f); };
  };

  for (const Master& m : masters) {
    const std::string n = m.name;
    // JPEG: a high-quality original re-encoded at 75, and the PNG master
    // converted at 75; cjpeg with progressive and optimised tables.
    const fs::path jpg_src = work / (n + ".src.jpg");
    run("cjpeg", {"-quality", "95", "-outfile", jpg_src.string(), m.ppm.string()});
    const fs::path jpg_ppm = work / (n + ".src.jpg.ppm");
    {
      Case c{"JPEG",
             n + " compress q75",
             jpg_src,
             jpg_src,
             ours_compress(jpg_src, params_for(75)),
             {{"djpeg", {"-outfile", jpg_ppm.string(), jpg_src.string()}},
              {"cjpeg",
               {"-quality", "75", "-progressive", "-optimize", "-outfile", (work / (n + ".jc.cjpeg.jpg")).string(),
                jpg_ppm.string()}}},
             work / (n + ".jc.ours.jpg"),
             work / (n + ".jc.cjpeg.jpg"),
             "djpeg+cjpeg -q75 -progressive -optimize",
             jpg_ppm,
             "jpeg"};
      cases.push_back(c);
    }
    if (m.photo) {
      Case c{"JPEG",
             n + " convert png->jpeg q75",
             m.png,
             m.png,
             ours_convert(m.png, params_for(75), OutputImageFormat::Jpeg),
             {{"cjpeg",
               {"-quality", "75", "-progressive", "-optimize", "-outfile", (work / (n + ".jv.cjpeg.jpg")).string(),
                m.ppm.string()}}},
             work / (n + ".jv.ours.jpg"),
             work / (n + ".jv.cjpeg.jpg"),
             "cjpeg -q75 -progressive -optimize",
             m.ppm,
             "jpeg"};
      cases.push_back(c);
    }
    // PNG: lossy at 75 against pngquant, lossless against optipng -o2.
    {
      Case c{
          "PNG",
          n + " compress q75",
          m.png,
          m.png,
          ours_compress(m.png, params_for(75)),
          {{"pngquant", {"--quality=0-75", "--force", "--output", (work / (n + ".pq.png")).string(), m.png.string()}}},
          work / (n + ".pl.ours.png"),
          work / (n + ".pq.png"),
          "pngquant --quality=0-75",
          {},
          "png"};
      cases.push_back(c);
      Case l{"PNG",
             n + " compress q100 (lossless)",
             m.png,
             m.png,
             ours_compress(m.png, params_for(100)),
             {{"optipng", {"-quiet", "-o2", "-out", (work / (n + ".op.png")).string(), m.png.string()}}},
             work / (n + ".pn.ours.png"),
             work / (n + ".op.png"),
             "optipng -o2",
             {},
             "png",
             100};
      cases.push_back(l);
    }
    // WebP: a high-quality original re-encoded at 75, and the PNG master
    // converted at 75, against cwebp -q 75 (after dwebp for the former).
    {
      const fs::path webp_src = work / (n + ".src.webp");
      run("cwebp", {"-quiet", "-q", "95", m.png.string(), "-o", webp_src.string()});
      const fs::path webp_png = work / (n + ".src.webp.png");
      Case c{"WebP",
             n + " compress q75",
             webp_src,
             webp_src,
             ours_compress(webp_src, params_for(75)),
             {{"dwebp", {"-quiet", webp_src.string(), "-o", webp_png.string()}},
              {"cwebp", {"-quiet", "-q", "75", webp_png.string(), "-o", (work / (n + ".wc.cwebp.webp")).string()}}},
             work / (n + ".wc.ours.webp"),
             work / (n + ".wc.cwebp.webp"),
             "dwebp+cwebp -q 75",
             webp_png};
      cases.push_back(c);
      Case v{"WebP",
             n + " convert png->webp q75",
             m.png,
             m.png,
             ours_convert(m.png, params_for(75), OutputImageFormat::WebP),
             {{"cwebp", {"-quiet", "-q", "75", m.png.string(), "-o", (work / (n + ".wv.cwebp.webp")).string()}}},
             work / (n + ".wv.ours.webp"),
             work / (n + ".wv.cwebp.webp"),
             "cwebp -q 75",
             m.png};
      cases.push_back(v);
    }
    // TIFF: an uncompressed original deflated at level 6 with the
    // horizontal predictor, against tiffcp -c zip:2:p6.
    {
      const fs::path tif_src = work / (n + ".src.tif");
      run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", m.png.string(), "-compression_algo",
                     "raw", tif_src.string()});
      Case c{"TIFF",
             n + " compress deflate 6",
             tif_src,
             tif_src,
             ours_compress(tif_src, params_for(75)),
             {{"tiffcp", {"-c", "zip:2:p6", tif_src.string(), (work / (n + ".tc.tiffcp.tif")).string()}}},
             work / (n + ".tc.ours.tif"),
             work / (n + ".tc.tiffcp.tif"),
             "tiffcp -c zip:2:p6"};
      cases.push_back(c);
    }
    // GIF: the picture as a 256-colour GIF, re-encoded at 75 and 100.
    if (m.photo) {
      const fs::path gif_src = work / (n + ".src.gif");
      run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", m.png.string(), "-vf",
                     "split[a][b];[a]palettegen[p];[b][p]paletteuse", gif_src.string()});
      Case c{"GIF",
             n + " compress q75",
             gif_src,
             gif_src,
             ours_compress(gif_src, params_for(75)),
             {{"gifsicle", {"-O3", "--lossy=80", "-o", (work / (n + ".gl.gifsicle.gif")).string(), gif_src.string()}}},
             work / (n + ".gl.ours.gif"),
             work / (n + ".gl.gifsicle.gif"),
             "gifsicle -O3 --lossy=80"};
      cases.push_back(c);
      Case l{"GIF",
             n + " compress q100",
             gif_src,
             gif_src,
             ours_compress(gif_src, params_for(100)),
             {{"gifsicle", {"-O3", "-o", (work / (n + ".gx.gifsicle.gif")).string(), gif_src.string()}}},
             work / (n + ".gx.ours.gif"),
             work / (n + ".gx.gifsicle.gif"),
             "gifsicle -O3"};
      cases.push_back(l);
    }
  }
  if (fs::exists(anim_gif)) {
    Case c{"GIF",
           "animation compress q75",
           anim_gif,
           anim_gif,
           ours_compress(anim_gif, params_for(75)),
           {{"gifsicle", {"-O3", "--lossy=80", "-o", (work / "anim.gl.gifsicle.gif").string(), anim_gif.string()}}},
           work / "anim.gl.ours.gif",
           work / "anim.gl.gifsicle.gif",
           "gifsicle -O3 --lossy=80"};
    cases.push_back(c);
    Case l{"GIF",
           "animation compress q100",
           anim_gif,
           anim_gif,
           ours_compress(anim_gif, params_for(100)),
           {{"gifsicle", {"-O3", "-o", (work / "anim.gx.gifsicle.gif").string(), anim_gif.string()}}},
           work / "anim.gx.ours.gif",
           work / "anim.gx.gifsicle.gif",
           "gifsicle -O3"};
    cases.push_back(l);
    Case w{"WebP",
           "animation convert gif->webp q75",
           anim_gif,
           anim_gif,
           ours_convert(anim_gif, params_for(75), OutputImageFormat::WebP),
           {{"gif2webp", {"-quiet", "-lossy", "-q", "75", anim_gif.string(), "-o", (work / "anim.g2w.webp").string()}}},
           work / "anim.ours.webp",
           work / "anim.g2w.webp",
           "gif2webp -lossy -q 75"};
    cases.push_back(w);
  }

  // A 20-megapixel photograph (the first one, scaled up) converted to WebP:
  // the time a camera picture takes. cwebp is single-threaded unless given
  // -mt, so it runs both ways.
  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  if (!photos.empty() && (only.empty() || std::find(only.begin(), only.end(), "WebP20") != only.end())) {
    const fs::path big = work / "photo20mp.png";
    if (run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", photos.front().string(), "-vf",
                       "scale=5472:3648:flags=lanczos", "-frames:v", "1", "-pix_fmt", "rgb24", big.string()})
            .ok) {
      for (const bool mt : {false, true}) {
        const fs::path theirs = work / (mt ? "big.mt.cwebp.webp" : "big.cwebp.webp");
        std::vector<std::string> args = {"-quiet", "-q", "75", big.string(), "-o", theirs.string()};
        if (mt) args.insert(args.begin(), "-mt");
        Case c{"WebP20",
               std::string("20MP photo convert png->webp q75") + (mt ? " (-mt)" : ""),
               big,
               big,
               ours_convert(big, params_for(75), OutputImageFormat::WebP),
               {{"cwebp", args}},
               work / "big.ours.webp",
               theirs,
               mt ? "cwebp -mt -q 75" : "cwebp -q 75"};
        cases.push_back(c);
      }
    }
  }

  // --- Runs ------------------------------------------------------------
  std::vector<Row> rows;
  for (Case& c : cases) {
    if (!only.empty() && std::find(only.begin(), only.end(), c.format) == only.end()) continue;
    std::cout << "running " << c.format << " " << c.label << "\n" << std::flush;
    const auto t0 = std::chrono::steady_clock::now();
    auto written = c.ours(c.our_out);
    const double ours = seconds_since(t0);
    if (!written) {
      std::cerr << "  ours failed: " << written.error().text() << "\n";
      continue;
    }
    auto theirs = timed_tools(c.theirs);
    if (!theirs) continue;
    Row r{c.format,
          c.label,
          c.tool,
          size_of(c.our_out),
          size_of(c.their_out),
          ours,
          *theirs,
          ssim(c.our_out, c.reference),
          ssim(c.their_out, c.reference)};
    if (!c.eq_input.empty() && r.our_ssim) {
      const bool webp = c.format == "WebP";
      auto eq = webp ? tool_at_ssim(cwebp_at(c.eq_input), 0, c.reference, *r.our_ssim, work / "probe.webp")
                     : tool_at_ssim(cjpeg_at(c.eq_input), 1, c.reference, *r.our_ssim, work / "probe.jpg");
      if (eq) {
        r.equal_bytes = eq->first;
        r.equal_quality = eq->second;
      }
    }
    if (!c.command_ext.empty()) {
      vorlin::CompressImageRequest req;
      req.imagePath = c.source.string();
      req.convertToExtension = c.command_ext;
      req.quality = c.quality;
      const auto t1 = std::chrono::steady_clock::now();
      auto res = vorlin::commands::compress_image(app, req);
      r.command_time = seconds_since(t1);
      if (res) {
        r.command_bytes = res->compressedSize;
        std::error_code rm;
        fs::remove(res->filePath, rm);
      } else {
        std::cerr << "  compress_image failed: " << res.error() << "\n";
      }
    }
    rows.push_back(r);
  }

  // --- Report ----------------------------------------------------------
  std::printf("\n%-5s %-36s %9s %8s %9s %8s %6s %6s %7s %7s %9s %6s %9s %7s  %s\n", "fmt", "case", "ours B", "ours s",
              "tool B", "tool s", "size", "time", "SSIM us", "SSIM tl", "eq-SSIM B", "eq", "cmd B", "cmd s", "tool");
  for (const Row& r : rows) {
    std::printf("%-5s %-36s %9ju %8s %9ju %8s %6s %6s %7s %7s %9s %6s %9s %7s  %s\n", r.format.c_str(), r.label.c_str(),
                r.ours, fixed(r.our_time, 3).c_str(), r.theirs, fixed(r.their_time, 3).c_str(),
                r.theirs ? fixed(double(r.ours) / r.theirs, 3).c_str() : "n/a",
                r.their_time > 0 ? fixed(r.our_time / r.their_time, 2).c_str() : "n/a", opt(r.our_ssim, 4).c_str(),
                opt(r.their_ssim, 4).c_str(), r.equal_bytes ? fixed(*r.equal_bytes, 0).c_str() : "-",
                r.equal_bytes ? fixed(r.ours / *r.equal_bytes, 3).c_str() : "-",
                r.command_bytes ? std::to_string(*r.command_bytes).c_str() : "-",
                r.command_bytes ? fixed(r.command_time, 3).c_str() : "-", r.tool.c_str());
  }
  std::printf(
      "\neq-SSIM B: the tool's bytes at our SSIM (cjpeg's or cwebp's quality searched, size interpolated);"
      " eq: ours / that.\ncmd: the same job through compress_image, fallback chain included.\n");
  // Over every JPEG (WebP) case, and over the photographs alone (the
  // masters made from Debian's wallpapers), which is what most such files are.
  for (const char* f : {"JPEG", "WebP"})
    for (const bool photos : {false, true}) {
      double l = 0;
      int n = 0;
      for (const Row& r : rows)
        if (r.format == f && r.equal_bytes && *r.equal_bytes > 0 && (!photos || r.label.rfind("photo", 0) == 0))
          l += std::log(r.ours / *r.equal_bytes), ++n;
      if (n)
        std::printf("%s at equal SSIM: geometric mean ours / %s over %d %s: %.3f\n", f,
                    f == std::string("JPEG") ? "cjpeg" : "cwebp", n, photos ? "photograph cases" : "cases",
                    std::exp(l / n));
    }
  // Per format: geometric means of the size and time ratios.
  std::printf("\nper format (geometric mean over its cases; size and time are ours / tool's):\n");
  for (const char* f : {"JPEG", "PNG", "GIF", "WebP", "WebP20", "TIFF"}) {
    double ls = 0, lt = 0, su = 0, st = 0;
    int n = 0, ns = 0;
    for (const Row& r : rows) {
      if (r.format != f || !r.theirs || r.their_time <= 0) continue;
      ls += std::log(double(r.ours) / r.theirs);
      lt += std::log(r.our_time / r.their_time);
      ++n;
      if (r.our_ssim && r.their_ssim) {
        su += *r.our_ssim;
        st += *r.their_ssim;
        ++ns;
      }
    }
    if (!n) continue;
    std::printf("  %-5s cases %2d  size ratio %.3f  time ratio %.2f  mean SSIM ours %s tool %s\n", f, n,
                std::exp(ls / n), std::exp(lt / n), ns ? fixed(su / ns, 4).c_str() : "n/a",
                ns ? fixed(st / ns, 4).c_str() : "n/a");
  }
  std::error_code ec;
  if (!std::getenv("VORLIN_BENCH_KEEP")) fs::remove_all(work, ec);
  return rows.empty() ? 1 : 0;
}
