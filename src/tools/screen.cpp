/*
 * Reads pixels, saves screen captures as PNG files and puts pictures on the clipboard, with the
 * colour and distance arithmetic that goes with them. A capture runs from the platform layer
 * through RGB conversion and PNG encoding into a file that new_temp_file has already created under
 * a unique name. That file outlives the call, so the caller has to remove it;
 * remove_old_temp_files sweeps up what stayed behind.
 */
#include "tools/screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "base/paths.h"
#include "tools/image.h"

namespace lq::tools {

Color get_pixel_color(int x, int y) { return platform::screen().pixel(x, y); }

bool color_near(const Color& a, const Color& b, int d) {
  // The comparison is strict: with d = 3 a difference of 2 passes and 3 fails, and d = 0 rejects
  // even identical colours.
  return std::abs(a.r - b.r) < d && std::abs(a.g - b.g) < d && std::abs(a.b - b.b) < d;
}

bool color_near(const std::vector<int>& a, const std::vector<int>& b, int d) {
  if (a.size() < 3 || b.size() < 3) throw std::invalid_argument("a colour has three components");
  return color_near(Color{a[0], a[1], a[2]}, Color{b[0], b[1], b[2]}, d);
}

double get_point_distance(Point p1, Point p2) {
  double dx = p2.x - p1.x, dy = p2.y - p1.y;
  return std::sqrt(dx * dx + dy * dy);
}

double get_point_distance(const std::vector<double>& p1, const std::vector<double>& p2) {
  if (p1.size() != 2 || p2.size() != 2) throw std::invalid_argument("a point has two coordinates");
  double dx = p2[0] - p1[0], dy = p2[1] - p1[1];
  return std::sqrt(dx * dx + dy * dy);
}

std::filesystem::path new_temp_file(const std::string& ending) {
  auto dir = base::private_temp_dir();
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.6f", now);
    std::string name = stamp;
    if (attempt > 0) name += "-" + std::to_string(rng() % 1000000);
    auto p = dir / (name + ending);
    // O_EXCL makes the check and the creation one step, so two callers with the same stamp cannot
    // both get the file; the loser sees EEXIST and retries with a random suffix.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    // Only a name clash is worth another try; a different error, or a clash at attempt 101, ends
    // the loop.
    if (errno != EEXIST || attempt > 100) throw std::runtime_error("cannot create a file in " + dir.string());
  }
}

void remove_temp_file(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

void remove_old_temp_files(std::chrono::seconds age) {
  std::error_code ec;
  auto now = std::filesystem::file_time_type::clock::now();
  for (auto& e : std::filesystem::directory_iterator(base::private_temp_dir(), ec)) {
    std::error_code ec2;
    if (!e.is_regular_file(ec2)) continue;
    auto t = e.last_write_time(ec2);
    // A file whose time could not be read is kept, since `t` means nothing then.
    if (!ec2 && now - t > age) std::filesystem::remove(e.path(), ec2);
  }
}

std::string capture_rectangle_to_file(const Rect& rect) {
  Image shot = platform::screen().capture(rect);
  std::vector<std::uint8_t> png = encode_png(to_rgb(shot));
  auto path = new_temp_file("_lanqi_screenshot.png");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // Buffered bytes may be written only at fclose, so its failure counts as a failed write too.
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    remove_temp_file(path);
    throw std::runtime_error("cannot write " + path.string());
  }
  return path.string();
}

void copy_image_to_clipboard(const std::string& image_path) {
  Image img = load_image(image_path);
  std::vector<std::uint8_t> dib = dib_from_rgb(flatten_on_white(img));
  platform::clipboard().set_dib(dib);
}

}  // namespace lq::tools
