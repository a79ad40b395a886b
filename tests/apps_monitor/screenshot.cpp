/*
 * Saves what the screen shows of a Tk window as a PNG and returns its path; a thrown
 * std::exception becomes a non-fatal test failure and an empty string.
 */
#include <fstream>

#include "monitor_env.h"
#include "platform/platform.h"
#include "tools/image.h"

namespace monitor_test {

std::string save_screenshot(const lq::tk::Widget& top, const std::string& name) {
  try {
    // Pixels come from the screen, so a window lying above would be captured instead.
    app().call({"raise", top.path()});
    app().update();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app().update();
    int x = top.winfo_int("rootx"), y = top.winfo_int("rooty");
    int w = top.winfo_int("width"), h = top.winfo_int("height");
    // Takes edges, not sizes: 300x200 at (100, 50) gives {100, 50, 400, 250}.
    lq::platform::Image img = lq::platform::current()->screen().capture({x, y, x + w, y + h});
    auto png = lq::tools::encode_png(img);
    const char* bin = std::getenv("LQ_BINARY_DIR");
    fs::path dir = fs::path(bin ? bin : ".") / "screenshots";
    fs::create_directories(dir);
    fs::path file = dir / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    return file.string();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "screenshot failed: " << e.what();
    return "";
  }
}

}  // namespace monitor_test
