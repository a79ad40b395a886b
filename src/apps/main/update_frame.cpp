/*
 * Shows the update notice and downloads the installer on a thread of its own. The thread never
 * touches widgets directly: it posts changes through Screen, a set of copied widget handles, to
 * the GUI thread. A shared cancel flag, set when the frame or its widget is destroyed, makes the
 * download callbacks return false. Thread and frame share nothing else, so the frame may go first.
 */
#include "apps/main/update_frame.h"

#include "apps/main/download.h"
#include "apps/main/logic.h"
#include "base/paths.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/tip_top.h"

namespace lq::apps {

namespace {

// Widget changes of the download thread, carried out on the GUI thread in
// the order made; none once the window is gone.
struct Screen {
  tk::Widget top, frame, progress, speed_label, status_label, download_button;

  void post(std::function<void(Screen&)> change) const {
    // The handles are copied into the posted change, so it depends neither on this Screen nor on
    // the thread that made it.
    Screen s = *this;
    tk::App::post([s, change]() mutable {
      if (!s.frame.exists()) return;
      change(s);
    });
  }
  void fit() const { widgets::fit_to_content(top, frame); }
};

}  // namespace

UpdateFrame::UpdateFrame(const tk::Widget& master_, const std::string& url_, Params& params_,
                         const std::string& version_, const std::string& msg_, Ui& ui, Options options)
    : master(master_), url(url_), version(version_), msg(msg_), params(params_), ui_(ui),
      options_(std::move(options)), cancel_(std::make_shared<std::atomic<bool>>(false)) {
  // An empty folder option means the user's downloads folder.
  download_folder = options_.download_folder.empty() ? base::downloads_dir() : options_.download_folder;
  frame = tk::make("ttk::frame", master);
  creat_weights();
  // Closing the window ends a download in progress.
  auto cancel = cancel_;
  // The handler holds the shared flag and not the frame object, so it stays valid whichever of the
  // two is destroyed first.
  frame.bind("<Destroy>", [cancel](const tk::Event&) { *cancel = true; });
}

UpdateFrame::~UpdateFrame() { *cancel_ = true; }

void UpdateFrame::creat_weights() {
  notice_frame = tk::make("ttk::labelframe", frame, {"-text", "更新公告"});
  notice_text = tk::make("text", notice_frame, {"-wrap", "word", "-width", 50, "-height", 10});
  notice_text.call({"insert", "1.0", msg});
  // Disabled only after the text is in, because a disabled Tk text widget ignores inserts.
  notice_text.configure({"-state", "disabled"});
  notice_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  notice_frame.grid_columnconfigure(0, {"-weight", 1});
  progress = tk::make("ttk::progressbar", frame,
                      {"-orient", "horizontal", "-mode", "determinate", "-style",
                       tk::style("success", "Horizontal.TProgressbar")});
  speed_label = tk::make("ttk::label", frame, {"-text", ""});
  status_label = tk::make("ttk::label", frame, {"-text", "", "-justify", "center"});
  open_url_button = tk::make("ttk::button", frame, {"-text", "从官网下载(含绿色版)"});
  open_url_button.on_command([this] { open_update_url(params.document_url_prefix.get()); });
  download_button =
      tk::make("ttk::button", frame, {"-text", "下载并安装", "-style", tk::style("primary", "TButton")});
  download_button.on_command([this] { start_download(); });

  notice_frame.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 10, "-pady", 10, "-sticky", "ew"});
  progress.grid({"-row", 1, "-column", 0, "-columnspan", 2, "-padx", 10, "-pady", 10, "-sticky", "nsew"});
  speed_label.grid({"-row", 2, "-column", 0, "-columnspan", 2});
  status_label.grid({"-row", 3, "-column", 0, "-columnspan", 2});
  open_url_button.grid({"-row", 4, "-column", 0, "-padx", 10, "-pady", 10, "-sticky", "nsew"});
  download_button.grid({"-row", 4, "-column", 1, "-padx", 10, "-pady", 10, "-sticky", "nsew"});
}

// The button is disabled at once, so a second click cannot start a second download. It stays so
// after a failure too, and the failure text points to the website button instead.
void UpdateFrame::start_download() {
  download_button.configure({"-state", "disabled"});
  status_label.configure({"-text", "正在下载..."});
  progress.configure({"-value", 0});
  speed_label.configure({"-text", ""});

  Screen screen{master.toplevel(), frame, progress, speed_label, status_label, download_button};
  std::string file_name = installer_file_name(params.title.get(), version);
  // The planned place of the file, set before the download begins; it does not show that the file
  // exists.
  downloaded_file_path = download_folder / file_name;
  DownloadOptions opt;
  opt.ca_file = options_.ca_file;
  opt.cancel = cancel_.get();
  auto cancel = cancel_;
  std::filesystem::path folder = download_folder;
  std::string address = url;
  // Everything is captured by value, so the thread holds no reference to the frame.
  std::thread t([screen, file_name, opt, cancel, folder, address]() mutable {
    // The options carry a plain pointer to the flag. It is taken again from the thread's own
    // shared pointer, which keeps the flag alive until the thread ends.
    opt.cancel = cancel.get();
    DownloadProgress progress;
    progress.on_start = [&](long long total) {
      if (*cancel) return false;
      // A total of zero or less, such as -1, is shown as a maximum of 0.
      screen.post([total](Screen& s) { s.progress.configure({"-maximum", total > 0 ? total : 0, "-value", 0}); });
      return true;
    };
    progress.on_chunk = [&](long long downloaded, double elapsed) {
      if (*cancel) return false;
      auto speed = speed_text(downloaded, elapsed);
      screen.post([downloaded, speed](Screen& s) {
        s.progress.configure({"-value", downloaded});
        // When speed_text gives no value, the label keeps its last text.
        if (speed) s.speed_label.configure({"-text", *speed});
      });
      return true;
    };
    DownloadResult r = download_installer(address, folder, file_name, opt, progress);
    // A cancelled download ends without a message, as the window it would appear in is closing or
    // gone.
    if (*cancel) return;
    if (r.ok) {
      std::string where = r.path.string();
      screen.post([where](Screen& s) {
        s.download_button.configure({"-state", "disabled", "-text", "下载完成"});
        s.status_label.configure({"-text", "下载完成，安装包已保存到：\n" + where +
                                               "\n请在 Windows 电脑上运行该安装包完成安装。"});
        s.fit();
      });
    } else {
      std::string error = r.error;
      screen.post([error](Screen& s) {
        s.status_label.configure({"-text", "下载失败：" + error + "\n可以关闭本窗口，或者点击“从官网下载(含绿色版)”。"});
        s.fit();
      });
    }
  });
  // An owner that adopts the thread also gets the cancel flag, so it can end the download and then
  // join. Otherwise the thread is detached and runs on by itself.
  if (options_.adopt_thread)
    options_.adopt_thread(std::move(t), cancel_);
  else
    t.detach();
}

// The address is also put on the clipboard, so the user can paste it if no browser opens. The
// message names the site from params, not the address passed in.
void UpdateFrame::open_update_url(const std::string& address) {
  ui_.open_url(address);
  ui_.copy_to_clipboard(address);
  ui_.info(master, "更新提示",
           "已跳转网页下载最新版，对应网址已复制到剪贴板，如若跳转失败请自行前往浏览器粘贴访问。\n或者前往官网" +
               params.document_url_prefix.get() + "下载最新版");
}

void UpdateFrame::update_window_size() {
  Screen s{master.toplevel(), frame, progress, speed_label, status_label, download_button};
  s.fit();
}

}  // namespace lq::apps
