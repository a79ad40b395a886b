/*
 * Guides the seller through an error report in steps: a notice, a button that dumps the chat
 * windows, a button that opens the folder of the dumps, and a QR code of the contact. A collection
 * works on copies of what it needs and runs on a detached thread or on the caller's. It never
 * touches widgets directly: button changes are posted to the GUI thread. The shared alive flag,
 * cleared when the frame or its object goes, stops those changes from reaching a closed window.
 */
#include "apps/monitor/submit_erro_frame.h"

#include <thread>

#include "apps/account/qr_frame.h"
#include "apps/monitor/tree_dump.h"
#include "platform/platform.h"
#include "tk/styles.h"

namespace lq::apps::monitor {

namespace {

// All that a collection needs, held by value or shared pointer, so that a detached thread can go
// on after the SubmitErroFrame is gone.
struct Collection {
  tk::Widget button;
  std::shared_ptr<bool> alive;
  std::vector<std::string> fragments;
  std::filesystem::path log_dir;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<platform::Backend> backend;
};

// Button changes of the collection, carried out on the GUI thread while the
// collector is still open.
void on_button(const Collection& c, tk::Args options) {
  tk::Widget b = c.button;
  auto alive = c.alive;
  // The flag is tested when the posted call runs, not when it is queued, because the window may
  // close in between. The captures are copies, as c may have ended by then.
  tk::App::post([b, alive, options] {
    if (*alive && b.exists()) b.configure(options);
  });
}

// Runs on either thread. A missing backend or clock is replaced by the current desktop's or the
// system's.
void run_collection(const Collection& c) {
  try {
    auto backend = c.backend ? c.backend : platform::current();
    CollectOptions o;
    o.log_dir = c.log_dir;
    o.title_fragments = c.fragments;
    o.clock = c.clock ? c.clock.get() : system_clock().get();
    // Capturing c by reference is enough here: progress is called only during
    // collect_window_dumps, while c still exists.
    o.progress = [&c](const std::string& text) { on_button(c, {"-text", text}); };
    collect_window_dumps(backend->desktop(), o);
    // Reached only when the collection did not throw; the disabled button then takes no further
    // press.
    on_button(c, {"-text", "已收集完成，请扫码发送错误信息", "-style", tk::style("success", "TButton"), "-state", "disabled"});
  } catch (const std::exception&) {
    // The collection ends here; the files written so far stay.
  }
}

}  // namespace

SubmitErroFrame::SubmitErroFrame(const tk::Widget& master_, const std::string& qr_url_, Options options)
    : master(master_), qr_url(qr_url_), options_(std::move(options)), alive_(std::make_shared<bool>(true)) {
  frame = tk::make("ttk::frame", master);
  auto alive = alive_;
  // The binding holds the flag and the path rather than this object, so it can fire in any order
  // with the destructor. Comparing the path limits it to the destruction of the frame itself.
  frame.bind("<Destroy>", [alive, path = frame.path()](const tk::Event& e) {
    if (e.widget == path) *alive = false;
  });
  creat_weights();
}

SubmitErroFrame::~SubmitErroFrame() { *alive_ = false; }

void SubmitErroFrame::creat_weights() {
  auto cell = [](const tk::Widget& w, int row) {
    w.grid({"-row", row, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  };
  notice_frame = tk::make("ttk::labelframe", frame, {"-text", "注意"});
  cell(notice_frame, 0);
  notice_text = tk::make("text", notice_frame, {"-height", 5, "-width", 30, "-wrap", "word"});
  notice_text.call({"insert", "end",
                    "请保持接待窗口等处在出错时的原始状态，再点击收集错误信息。\n例如：子窗口遮挡导致的无法接待，请保持子窗口未关"
                    "闭，再点击收集错误信息，后续我们会加急修复。"});
  notice_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  first_step_frame = tk::make("ttk::labelframe", frame, {"-text", "第一步"});
  cell(first_step_frame, 1);
  collect_erro_info_button = tk::make("ttk::button", first_step_frame,
                                      {"-text", "点击收集错误信息", "-style", tk::style("primary", "TButton")});
  collect_erro_info_button.on_command([this] { generate_windows_detail_in_thread(); });
  collect_erro_info_button.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  second_step_frame = tk::make("ttk::labelframe", frame, {"-text", "第二步"});
  cell(second_step_frame, 2);
  open_folder_button = tk::make("ttk::button", second_step_frame,
                                {"-text", "点击打开错误信息所在文件夹", "-style", tk::style("primary", "TButton")});
  open_folder_button.on_command([this] { open_info_folder(); });
  open_folder_button.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  // Column 0 takes all spare width, which lets the "nsew" children stretch with their frames.
  for (const auto& f : {first_step_frame, second_step_frame, notice_frame}) f.grid_columnconfigure(0, {"-weight", 1});
  qrframe = std::make_shared<lq::apps::QrFrame>(frame, qr_url, "微信扫码添加好友并发送错误信息文件", 5);
  cell(qrframe->widget, 3);
}

void SubmitErroFrame::generate_windows_detail_in_thread() {
  // The action changes at once, so a second press starts nothing.
  collection_started = true;
  collect_erro_info_button.configure({"-text", "收集错误信息中..."});
  // From here a press only shows the notice of collecting().
  collect_erro_info_button.on_command([this] { collecting(); });
  Collection c{collect_erro_info_button, alive_, options_.title_fragments, options_.log_dir, options_.clock,
               options_.backend};
  // The thread gets its own copy of c and does not use this object, so nobody has to join it.
  std::thread([c] { run_collection(c); }).detach();
}

// Same steps as generate_windows_detail_in_thread, but it returns only when the collection has
// ended.
void SubmitErroFrame::generate_windows_detail() {
  collection_started = true;
  collect_erro_info_button.configure({"-text", "收集错误信息中..."});
  collect_erro_info_button.on_command([this] { collecting(); });
  run_collection(Collection{collect_erro_info_button, alive_, options_.title_fragments, options_.log_dir,
                            options_.clock, options_.backend});
}

void SubmitErroFrame::collecting() { options_.ui.info(master, "提示", "正在收集错误信息中，请勿重复点击"); }

void SubmitErroFrame::open_info_folder() {
  std::error_code ec;
  // Creating the folder first lets it be opened before anything was collected.
  std::filesystem::create_directories(options_.log_dir, ec);
  auto folder = std::filesystem::absolute(options_.log_dir, ec);
  // If the absolute path cannot be worked out, the path is passed on as configured.
  options_.ui.open_folder((ec ? options_.log_dir : folder).string());
}

}  // namespace lq::apps::monitor
