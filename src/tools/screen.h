// Screen pixels and captures, the picture clipboard and pointer distances.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lq::tools {

using platform::Color;
using platform::Point;
using platform::Rect;

// The colour of one pixel of the primary screen now;
// platform::PlatformError for a point outside it.
Color get_pixel_color(int x, int y);

// True when red, green and blue each differ by less than `d`.
bool color_near(const Color& color1, const Color& color2, int d = 3);
// The same on component lists; std::invalid_argument with fewer than three.
bool color_near(const std::vector<int>& color1, const std::vector<int>& color2, int d = 3);

// Captures the rectangle (virtual-desktop coordinates) into a new PNG of
// 8-bit RGB in the private temporary folder, named with the current time and
// ending in "_lanqi_screenshot.png", and returns its full path. The caller
// removes it when done (remove_temp_file, or a TempFile).
// platform::PlatformError for a rectangle without area.
std::string capture_rectangle_to_file(const Rect& rect);

// Puts the picture on the clipboard as a 24-bit device-independent bitmap;
// transparent areas are composited over white first. ImageError before the
// clipboard is touched when the picture cannot be read;
// platform::PlatformError when the clipboard cannot be opened.
void copy_image_to_clipboard(const std::string& image_path);

// Straight-line distance.
double get_point_distance(Point p1, Point p2);
// The same on coordinate lists; std::invalid_argument unless each holds
// exactly two values.
double get_point_distance(const std::vector<double>& p1, const std::vector<double>& p2);

// A new, empty file of the private temporary folder whose name is the
// current time in seconds (with its fraction) followed by `ending`; unique
// even within the same instant.
std::filesystem::path new_temp_file(const std::string& ending);
// Removes a file made by new_temp_file; silent when it is gone already.
void remove_temp_file(const std::filesystem::path& p);

// Removes the files of the private temporary folder older than `age`
// (pictures left behind by an earlier run); call at start-up.
void remove_old_temp_files(std::chrono::seconds age);

// Removes its file when it goes out of scope.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path p) : path_(std::move(p)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove_temp_file(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lq::tools
