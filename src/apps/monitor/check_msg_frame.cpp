#include "apps/monitor/check_msg_frame.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "apps/monitor/logic.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/edit_frame.h"
#include "widgets/exchange.h"
#include "widgets/form.h"
#include "widgets/scroll_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps::monitor {

namespace {

using widgets::make_button;

// The phrase library's texts keep a third of their width in a narrow window;
// a labelled frame's border on each side.
constexpr int kPhraseKeepsPercent = 33;
constexpr int kLabelframeBorder = 2;
// What the window shows while a question and its answer go to a knowledge
// base (one request).
constexpr const char* kAddingToKnowledge = "正在添加到知识库，请稍候...";
constexpr double kAddingLimit = 5;

void bind_wheel(const std::shared_ptr<widgets::ScrollFrame>& sf, const tk::Widget& w) {
  std::weak_ptr<widgets::ScrollFrame> weak = sf;
  tk::bind_mouse_wheel(w, [weak](const tk::Event& e) {
    if (auto s = weak.lock()) s->on_mouse_wheel(e);
  });
}

}  // namespace

CheckMsaFrame::CheckMsaFrame(const tk::Widget& master_, Params& params_)
    : CheckMsaFrame(master_, params_, Options{}) {}

CheckMsaFrame::CheckMsaFrame(const tk::Widget& master_, Params& params_, Options options)
    : master(master_), params(params_), options_(std::move(options)), alive_(std::make_shared<bool>(true)) {
  frame = tk::make("ttk::frame", master);
  params.ask_check = false;
  params.checking_msg = false;
  stop_timing_flag = false;
  auto alive = alive_;
  tk::wm_on_close(master, [this, alive] {
    if (*alive) turn_off_assist();
  });
  frame.bind("<Destroy>", [alive, path = frame.path()](const tk::Event& e) {
    if (e.widget == path) *alive = false;
  });
  creat_weights();
  update();
}

CheckMsaFrame::~CheckMsaFrame() {
  *alive_ = false;
  if (timer_ && tk::App::exists()) tk::App::get().after_cancel(timer_);
}

void CheckMsaFrame::creat_weights() {
  top_button = make_button(frame, "点击置顶训练窗口", "secondary");
  top_button.on_command([this] { top_window(); });
  top_button.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 0, "-sticky", "nsew"});

  guest_lable_frame = tk::make("ttk::labelframe", frame, {"-text", "客户消息和历史记录："});
  guest_lable_frame.grid({"-row", 1, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  guest_question_text = std::make_shared<widgets::ScrollFrame>(guest_lable_frame, 120);
  guest_question_text->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  guest_question_text->set_container_size(0, 1);

  msg_lable_frame = tk::make("ttk::labelframe", frame, {"-text", "待发送的消息(可直接编辑)："});
  msg_lable_frame.grid({"-row", 2, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  msg_text = tk::make("text", msg_lable_frame, {"-height", 10, "-width", 50, "-wrap", "word", "-undo", 1});
  msg_text.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  msg_lable_frame.grid_columnconfigure(0, {"-weight", 1});
  msg_lable_frame.grid_rowconfigure(0, {"-weight", 1});
  msg_text.call({"insert", "end", params.msg_for_send.get()});

  quote_label_frame = tk::make("ttk::labelframe", frame, {"-text", "参考的知识"});
  quote_label_frame.grid({"-row", 3, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  quote_frame = std::make_shared<widgets::ScrollFrame>(quote_label_frame, 120);
  quote_frame->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  quote_frame->set_container_size(0, 3);

  send_time_labelframe = tk::make("ttk::labelframe", frame, {"-style", tk::style("danger", "TLabelframe")});
  // In a window narrower than its one line, the caption breaks into lines.
  widgets::wrapping_caption(send_time_labelframe, "多少秒后自动发送(可设置为0，以达到和不打开辅助接待模式一样的回复速度)");
  send_time_labelframe.grid({"-row", 4, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  send_time_entry = tk::make("ttk::entry", send_time_labelframe, {"-style", tk::style("danger", "TEntry")});
  send_time_entry.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  send_time_labelframe.grid_columnconfigure(0, {"-weight", 1});
  send_time_entry.call({"insert", 0, "60"});

  sent_button = make_button(frame, "此次消息我已处理 | 继续接待", "dark");
  sent_button.on_command([this] { sent_by_human(); });
  sent_button.grid({"-row", 5, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  stop_timing_button = make_button(frame, "暂停倒计时 | 我自己处理", "secondary");
  stop_timing_button.on_command([this] { stop_timing(); });
  stop_timing_button.grid({"-row", 5, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  send_button = make_button(frame, "确认发送", "primary");
  send_button.on_command([this] { sure_to_send(); });
  send_button.grid({"-row", 6, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  add_data_frame = tk::make("ttk::frame", frame);
  add_data_frame.grid({"-row", 7, "-column", 0, "-columnspan", 2, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
  add_data_frame.grid_columnconfigure(0, {"-weight", 1});
  add_data_frame.grid_columnconfigure(1, {"-weight", 1});
  dataset_select_frame = tk::make("ttk::labelframe", add_data_frame, {"-text", "选择知识库"});
  dataset_select_frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", "0 5", "-sticky", "nsew"});
  tk::add_tooltip(dataset_select_frame, "将会在每次生成对话消息时自动定位到正在使用的知识库");
  auto datasets = params.datasets.get();
  std::vector<std::string> dataset_names;
  if (datasets->is_array())
    for (const auto& d : *datasets) dataset_names.push_back(text_of(d, "dataset_name"));
  dataset_select = tk::make("ttk::combobox", dataset_select_frame, {"-style", tk::style("info", "TCombobox")});
  {
    // `list` quotes every name as one element.
    tk::Args words{"list"};
    for (const auto& n : dataset_names) words.emplace_back(n);
    dataset_select.configure({"-values", tk::App::get().call(words)});
  }
  dataset_select.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  dataset_select_frame.grid_columnconfigure(0, {"-weight", 1});
  send_and_add_data_button = make_button(add_data_frame, "发送并添加到知识库", "primary");
  send_and_add_data_button.on_command([this] { send_and_add_data(); });
  send_and_add_data_button.grid({"-row", 0, "-column", 1, "-padx", 5, "-pady", "10 5", "-sticky", "nsew"});
  tk::add_tooltip(send_and_add_data_button, "添加后，AI每次遇到类似问题时都会参考这次的回答，即时生效。");

  speechcraft_label_frame = tk::make("ttk::labelframe", frame);
  // Where the library gives way in width, its caption breaks into lines.
  widgets::wrapping_caption(speechcraft_label_frame, "话术库（请前往关键词触发设置中添加或修改）");
  speechcraft_label_frame.grid({"-row", 0, "-column", 2, "-rowspan", 8, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  speechcraft_frame = std::make_shared<widgets::ScrollFrame>(speechcraft_label_frame);
  speechcraft_frame->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  speechcraft_frame->set_container_size(0, 3);
  auto keywords = params.keywords.get();
  size_t i = 0;
  if (keywords->is_array()) {
    for (const auto& rule : *keywords) {
      std::string msg = text_of(rule, "msg");
      tk::Widget content = speechcraft_frame->content_frame;
      Row row;
      row.entry = tk::make("ttk::entry", content, {"-width", 38});
      row.entry.call({"insert", 0, msg});
      row.entry.configure({"-state", "readonly"});
      tk::add_tooltip(row.entry, msg);
      // The buttons as wide as their captions: the library gives its width
      // to the review, the texts give way before them.
      row.first_button = make_button(content, "复制", "primary", {"-width", 0});
      row.first_button.on_command([this, i] { copy_msg(i); });
      row.second_button = make_button(content, "发送", "success", {"-width", 0});
      row.second_button.on_command([this, i] { send_text(i); });
      int r = static_cast<int>(i);
      row.entry.grid({"-row", r, "-column", 0, "-sticky", "nsew"});
      row.first_button.grid({"-row", r, "-column", 1, "-sticky", "nsew"});
      row.second_button.grid({"-row", r, "-column", 2, "-sticky", "nsew"});
      for (auto* w : {&row.entry, &row.first_button, &row.second_button}) bind_wheel(speechcraft_frame, *w);
      speechcraft_controlers.push_back(row);
      ++i;
    }
  }
  // The library shows its rows whole, as wide as they are; in a narrower
  // window their texts give way, never their buttons.
  speechcraft_frame->fit_columns_to_width(kPhraseKeepsPercent);
  set_least_size();
}

// The history, the message and the knowledge quoted share the window's
// height: on a screen lower than the window asks they give some up (the
// lists down to their captions, the message box, twice as high, twice as
// much, down to a line: the test chat beside shows the conversation), so
// that the buttons under them stay in the window. In a
// window narrower than it asks the phrase library gives way first, then the
// first two columns, down to their buttons. What is left is the window's
// least size.
void CheckMsaFrame::set_least_size() {
  auto& app = tk::App::get();
  app.update_idletasks();
  const int line = std::atoi(app.call({"font", "metrics", "TkDefaultFont", "-linespace"}).c_str());
  auto req_w = [](const tk::Widget& w) { return w.winfo_int("reqwidth"); };
  auto req_h = [](const tk::Widget& w) { return w.winfo_int("reqheight"); };
  constexpr int kPad = 10;  // 5 pixels on each side of a cell

  // Widths: the two buttons of row 5, the knowledge-base choice beside its
  // button (the choice giving down to a few characters), the library.
  int first = req_w(sent_button) + kPad, second = req_w(stop_timing_button) + kPad;
  const int add_button = req_w(send_and_add_data_button) + kPad;
  const int add_row = add_button + 4 * line;
  second += std::max({0, add_row - first - second, req_w(send_button) + kPad - first - second,
                      req_w(top_button) + kPad - first - second});
  add_data_frame.grid_columnconfigure(1, {"-minsize", add_button});
  const int library = speechcraft_frame->least_width() + 2 * kLabelframeBorder + kPad;
  frame.grid_columnconfigure(0, {"-weight", 1, "-minsize", first});
  frame.grid_columnconfigure(1, {"-weight", 1, "-minsize", second});
  frame.grid_columnconfigure(2, {"-weight", 1, "-minsize", library});

  // Heights: the lists keep their captions, the message box a line; the
  // countdown's caption may take two lines where the window is narrow.
  const int history = req_h(guest_lable_frame) - req_h(guest_question_text->canvas) + kPad;
  const int message = req_h(msg_lable_frame) - req_h(msg_text) + line + kPad + kPad;
  const int quotes = req_h(quote_label_frame) - req_h(quote_frame->canvas) + kPad;
  frame.grid_rowconfigure(1, {"-weight", 1, "-minsize", history});
  frame.grid_rowconfigure(2, {"-weight", 2, "-minsize", message});
  frame.grid_rowconfigure(3, {"-weight", 1, "-minsize", quotes});
  const int fixed = req_h(top_button) + req_h(send_time_labelframe) + line + kPad +
                    std::max(req_h(sent_button), req_h(stop_timing_button)) + kPad + req_h(send_button) + kPad +
                    req_h(add_data_frame);
  least_width = first + second + library;
  least_height = history + message + quotes + fixed;
  if (master.winfo("class") == "Toplevel")
    app.call({"wm", "minsize", master.path(), least_width, least_height});
}

bool CheckMsaFrame::reviewing() const { return params.ask_check.load() && params.checking_msg.load(); }

void CheckMsaFrame::schedule() {
  if (!options_.auto_tick) return;
  auto alive = alive_;
  timer_ = tk::App::get().after(options_.tick_ms, [this, alive] {
    if (!*alive) return;
    timer_ = 0;
    update();
  });
}

void CheckMsaFrame::update() {
  if (!*alive_ || !frame.exists()) return;
  if (params.stop_flag.load()) return;
  long long seconds = countdown_seconds(send_time_entry.call({"get"}));
  params.check_but_not_wait = seconds == 0;
  const bool ask = params.ask_check.load();
  const bool checking = params.checking_msg.load();
  if (ask && !checking) {
    take_into_review(seconds);
  } else if (ask && checking) {
    countdown_step();
  } else {
    // No thread waits: whatever review was shown is over.
    params.checking_msg = false;
    show_idle();
  }
  schedule();
}

void CheckMsaFrame::show_idle() {
  send_and_add_data_button.configure({"-text", "将问答消息添加到知识库"});
  send_button.configure(
      {"-text", "当前无正在处理的消息", "-style", tk::style("secondary", "TButton"), "-state", "disabled"});
}

void CheckMsaFrame::take_into_review(long long seconds) {
  ++review_gen_;
  params.logger->info("回复已生成，请前往训练窗口处理消息");
  params.checking_msg = true;
  stop_timing_flag = false;
  send_time = static_cast<double>(seconds);

  // The conversation.
  guest_question_text->clear_frame();
  talk_rows.clear();
  tk::Widget content = guest_question_text->content_frame;
  int r = 0;
  for (const auto& line : params.current_talk_his.get()) {
    bool mine = line.find("你：") != std::string::npos || line.find("你的动作：") != std::string::npos;
    tk::Widget t = tk::make("text", content,
                            {"-height", 1, "-width", 50, "-wrap", "none", "-relief", "raised", "-background",
                             mine ? "lightgreen" : "lightblue"});
    t.call({"insert", "end", line});
    t.configure({"-state", "disabled"});
    t.grid({"-row", r++, "-column", 0, "-padx", 5, "-pady", 1, "-sticky", "nsew"});
    tk::add_tooltip(t, line);
    bind_wheel(guest_question_text, t);
    talk_rows.push_back(t);
  }
  guest_question_text->scroll_to_bottom();

  // The reply.
  msg_text.call({"delete", "1.0", "end"});
  msg_text.call({"insert", "end", params.msg_for_send.get()});

  // The quoted knowledge.
  quote_frame->clear_frame();
  quote_controlers.clear();
  auto quotes = params.current_quotes.get();
  tk::Widget qcontent = quote_frame->content_frame;
  size_t i = 0;
  if (quotes->is_array()) {
    for (const auto& q : *quotes) {
      Row row;
      std::string shown = clean_quote(text_of(q, "q"));
      row.entry = tk::make("ttk::entry", qcontent, {"-width", 30});
      row.entry.call({"insert", 0, shown});
      row.entry.configure({"-state", "readonly"});
      tk::add_tooltip(row.entry, clean_quote(text_of(q, "q") + "'\n'" + text_of(q, "a")));
      auto rel = quote_relevance(q);
      row.first_button = make_button(qcontent, "相关度：" + (rel ? short_relevance(*rel) : std::string("未知")), "primary");
      row.first_button.configure({"-state", "disabled"});
      row.second_button = make_button(qcontent, "查看", "info");
      row.second_button.on_command([this, i] { show_quote_detail(i); });
      int rr = static_cast<int>(i);
      row.entry.grid({"-row", rr, "-column", 0, "-sticky", "nsew"});
      row.first_button.grid({"-row", rr, "-column", 1, "-sticky", "nsew"});
      row.second_button.grid({"-row", rr, "-column", 2, "-sticky", "nsew"});
      for (auto* w : {&row.entry, &row.first_button, &row.second_button}) bind_wheel(quote_frame, *w);
      quote_controlers.push_back(row);
      ++i;
    }
  }

  // The knowledge base a confirmation would add to.
  std::string choice;
  std::string first_source = quotes->is_array() && !quotes->empty() ? text_of((*quotes)[0], "sourceName") : "";
  if (quotes->is_array() && !quotes->empty() && first_source.find("商品信息库") == std::string::npos) {
    choice = first_source;
  } else {
    auto goods = params.goods_settings.get();
    if (goods->is_array() && !goods->empty()) choice = text_of((*goods)[0], "dataset_name");
  }
  dataset_select.call({"set", choice});

  // In front of the test chat or the chat client the seller worked in.
  if (!params.check_but_not_wait.load()) tk::wm_bring_to_front(master);
  if (options_.ui.bell) options_.ui.bell(frame);
}

void CheckMsaFrame::countdown_step() {
  // While an addition to a knowledge base is under way the countdown holds.
  bool holding = stop_timing_flag || adding_;
  if (send_time > 0 && !holding) {
    send_time -= 0.5;
    send_button.configure({"-text", countdown_caption(send_time), "-style", tk::style("success", "TButton"),
                           "-state", "normal"});
    send_and_add_data_button.configure({"-text", "发送并添加到知识库"});
  } else if (send_time > 0 || adding_) {
    send_button.configure({"-text", "确认发送", "-style", tk::style("success", "TButton"), "-state", "normal"});
    send_and_add_data_button.configure({"-text", "发送并添加到知识库"});
  } else {
    send_button.configure({"-text", "确认发送", "-style", tk::style("success", "TButton"), "-state", "disabled"});
    sure_to_send();
  }
}

void CheckMsaFrame::sure_to_send() {
  // A confirmation answers the reply on screen only: once its thread has
  // given up there is nothing to send it to.
  if (!reviewing()) return;
  params.msg_for_send.set(msg_text.call({"get", "1.0", "end"}));
  params.sure_send = true;
  params.ask_check = false;
  params.checking_msg = false;
  stop_timing_flag = false;
}

void CheckMsaFrame::send_text(size_t index) {
  if (reviewing()) {
    auto keywords = params.keywords.get();
    if (!keywords->is_array() || index >= keywords->size()) return;
    params.msg_for_send.set(text_of((*keywords)[index], "msg"));
    params.sure_send = true;
    params.ask_check = false;
    params.checking_msg = false;
    stop_timing_flag = false;
    return;
  }
  options_.ui.info(frame, "提示", "未有正在处理的消息,如仍需发送请复制后自行发送！");
}

void CheckMsaFrame::stop_timing() { stop_timing_flag = true; }

void CheckMsaFrame::sent_by_human() {
  // Only the reply on screen can be marked; a reply published meanwhile
  // (not yet shown) must not be dropped unseen.
  if (!reviewing()) return;
  params.current_msg_sent = true;
  params.checking_msg = false;
  params.ask_check = false;
}

void CheckMsaFrame::turn_off_assist() {
  params.wait_check = false;
  params.check_but_not_wait = true;
  params.checking_msg = false;
  params.logger->info("已退出辅助接待模式");
  *alive_ = false;
  if (master.exists()) master.destroy();
}

void CheckMsaFrame::show_quote_detail(size_t index) {
  auto quotes = params.current_quotes.get();
  if (!quotes->is_array() || index >= quotes->size()) return;
  const auto& q = (*quotes)[index];
  auto rel = quote_relevance(q);
  std::string notice = "相关度：" + (rel ? full_relevance(*rel) : std::string("未知")) + "\n来自知识库：" +
                       text_of(q, "sourceName");
  edit_window = tk::toplevel(master);
  tk::wm_title(edit_window, "引用的知识内容");
  edit_frame = std::make_shared<widgets::DoubleEidtFrame>(edit_window, clean_quote(text_of(q, "q")),
                                                          clean_quote(text_of(q, "a")), notice, 5);
  edit_frame->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  edit_window.grid_rowconfigure(0, {"-weight", 1});
  edit_window.grid_columnconfigure(0, {"-weight", 1});
  tk::keep_with(edit_window, edit_frame);
  center_child_window(edit_window);
}

void CheckMsaFrame::send_and_add_data() {
  if (adding_) return;  // pressed again (a key) while the first addition is under way
  const std::string name = dataset_select.call({"get"});
  const std::string q = params.current_gust_question.get();
  const std::string a = msg_text.call({"get", "1.0", "end"});
  std::string collection_id;
  auto datasets = params.datasets.get();
  if (datasets->is_array())
    for (const auto& d : *datasets)
      if (text_of(d, "dataset_name") == name) collection_id = text_of(d, "collection_id");

  const bool was_reviewing = reviewing();
  const auto gen = review_gen_;
  auto alive = alive_;
  adding_ = true;
  // Once the addition is over, whatever it came to.
  auto confirm = [this, alive, was_reviewing, gen] {
    if (!*alive) return;  // the window went while the box was open
    adding_ = false;
    // The confirmation belongs to the reply the seller pressed the button
    // for; when that one is gone or another is on screen now, nothing is
    // sent.
    if (was_reviewing && gen == review_gen_ && reviewing()) sure_to_send();
  };
  if (collection_id.empty()) {
    options_.ui.error(frame, "提示", "请选择有效的知识库！");
    confirm();
    return;
  }
  nlohmann::ordered_json pair = nlohmann::ordered_json::array();
  pair.push_back(nlohmann::ordered_json{{"q", q}, {"a", a}});
  // Off the GUI thread while the window waits; the countdown holds meanwhile.
  widgets::run_exchange<nlohmann::ordered_json>(
      frame, {kAddingToKnowledge, kAddingLimit},
      [&p = params, collection_id, pair] { return p.add_qa_datas(collection_id, pair); },
      [this, alive, confirm](nlohmann::ordered_json result) {
        if (!*alive) return;
        bool ok = result.is_object() && result.contains("code") && result["code"].is_number() && result["code"] == 1;
        if (!ok) {
          std::string msg = result.is_object() ? text_of(result, "msg") : "";
          options_.ui.error(frame, "提示", msg.empty() ? "请求失败，请重试或者扫码软件左下角联系" : msg);
        }
        confirm();
      });
}

void CheckMsaFrame::copy_msg(size_t index) {
  auto keywords = params.keywords.get();
  if (!keywords->is_array() || index >= keywords->size()) return;
  options_.ui.copy_to_clipboard(text_of((*keywords)[index], "msg"));
}

void CheckMsaFrame::top_window() {
  tk::wm_set_topmost(master, true);
  top_button.configure({"-text", "取消置顶训练窗口", "-style", tk::style("outline-secondary", "TButton")});
  top_button.on_command([this] { cancel_top_window(); });
}

void CheckMsaFrame::cancel_top_window() {
  tk::wm_set_topmost(master, false);
  top_button.configure({"-text", "点击置顶训练窗口", "-style", tk::style("secondary", "TButton")});
  top_button.on_command([this] { top_window(); });
}

void CheckMsaFrame::center_child_window(const tk::Widget& window) { widgets::center_child_window(master, window); }

}  // namespace lq::apps::monitor
