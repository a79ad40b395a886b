/*
 * Plays a seller client on the sim desktop as a tree of elements whose key and click handlers
 * change that tree and the painted screen. The constructor builds the conversation pages; a paste
 * fills a page's draft, and Enter turns the draft into a message group that messages() reads back.
 * Ctrl+R opens the transfer panel, whose tabs and search rebuild its rows through refresh_panel(),
 * and a clicked row is recorded before the panel closes. The handlers capture `this`, so the
 * object has to outlive the events the sim delivers to its elements.
 */
#include "adapters/douyin_desktop/sim_doudian.h"

#include <algorithm>

namespace lq::test::doudian {

using lq::platform::Key;
using lq::platform::SimElement;
using lq::test::simclient::operator+;

namespace {

const std::string kInputTail = "，使用Enter 发送消息，使用Ctrl+Enter 换行";
const Rect kSearch{700, 370, 900, 395};
const Rect kResults{700, 400, 900, 700};
// Rows are narrow bands: the agent list's first row lies 4.2 tab heights
// below the tabs (y 456), the group list's 4 (y 450).
const int kAgentRowTop = 452, kGroupRowTop = 445, kRowHeight = 10;

}  // namespace

Message buyer_msg(const std::string& words) { return {"头像", words, "10:31"}; }
// Differs from a buyer's message by the account after the first text and the read mark at the end:
// five texts against three.
Message seller_msg(const std::string& account, const std::string& words) {
  return {"头像", account, words, "10:31", "已读"};
}

SimDouDian::SimDouDian(SimBackend& sim, std::vector<SimPage> pages, Options options)
    : sim_(sim), o_(std::move(options)), spec_(std::move(pages)) {
  window_ = sim_.add_window(o_.title, kWindow);
  handle_ = window_->native_handle();
  // The main pane is the window's first child, unless the update prompt
  // stands before it.
  main_ = std::make_shared<SimElement>(&sim_, "", "Pane", kWindow);
  // With the prompt the main pane becomes the window's second child, so paths from the window
  // shift by one until the prompt is removed.
  if (o_.update_prompt) {
    prompt_ = window_->add("应用更新", "Window", {400, 300, 800, 500});
    auto later = prompt_->add("下次再说", "Button", {600, 450, 700, 480});
    later->on_click = [this](SimElement&, int) {
      prompt_->remove();
      prompt_.reset();
      main_->set_offscreen(false);
    };
    main_->set_offscreen(true);
  }
  window_->add(main_);
  // Rooted at the main pane, so the paths below hold with or without the prompt.
  builder_ = std::make_unique<lq::test::simclient::PathBuilder>(main_);
  auto& b = *builder_;
  for (size_t i = 0; i < spec_.size(); ++i) {
    const int n = static_cast<int>(i);
    // With broken_fast_paths the fifth step is 1 in place of 0: page 1 then starts 2, 1, 0, 0, 1,
    // and its controls are not at the usual path.
    Page pg;
    // Paths from the main pane: the window's paths without their first 0.
    pg.x = {2, n, 0, 0, o_.broken_fast_paths ? 1 : 0, 0, 0, 1, 0, 0, 0};
    b.node({2, n, 0})->set_name("飞鸽客服系统");
    b.place(pg.x + std::vector<int>{0, 0, 0, 0}, spec_[i].account, "Text");
    b.place(pg.x + std::vector<int>{0, 0, 1, 0}, "最大接待", "Text");
    auto box = b.place(pg.x + std::vector<int>{0, 6, 0, 1, 5, 2}, "发送给 " + spec_[i].buyer + kInputTail, "Edit",
                       kInputBox);
    // Captures the index, not a reference to the page: pages_ still grows in this loop, and
    // push_back may move its elements.
    box->on_key = [this, i](SimElement&, unsigned mods, Key k) {
      if (mods == lq::platform::kCtrl && k == Key::v) {
        // A picture on the clipboard wins over text and enters the draft as the word 图片; with
        // neither, nothing is added.
        auto dib = sim_.clipboard().dib();
        pages_[i].draft += dib ? std::string("图片") : sim_.clipboard().text().value_or("");
        return true;
      }
      if (mods == lq::platform::kNoMod && k == Key::enter) {
        on_enter(i);
        return true;
      }
      if (mods == lq::platform::kCtrl && k == Key::r) {
        open_panel(i);
        return true;
      }
      return false;
    };
    box->on_click = [this](SimElement&, int) { close_panel(); };
    b.place(pg.x + std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "72h回访", "Text");
    b.place(pg.x + std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, spec_[i].buyer, "Text");
    b.node(pg.x + std::vector<int>{1})->set_rect({});
    pg.list = b.node(pg.x + std::vector<int>{2});
    pg.list->set_rect({});
    b.place(pg.x + std::vector<int>{3}, "发 送", "Button");
    pg.root = b.node({2, n});
    pages_.push_back(pg);
    // Has to follow push_back, as add_message() looks the page up in pages_.
    for (const auto& m : spec_[i].messages) add_message(i, m);
  }
  activate(0);
}

void SimDouDian::activate(size_t page) {
  active_ = page;
  // The other pages stay in the tree and are only marked offscreen.
  for (size_t i = 0; i < pages_.size(); ++i) pages_[i].root->set_offscreen(i != page);
}

void SimDouDian::add_message(size_t page, const Message& m) {
  auto msg = pages_.at(page).list->add("", "Group");
  for (const auto& t : m) msg->add(t, "Text");
}

std::vector<Message> SimDouDian::messages(size_t page) const {
  std::vector<Message> out;
  for (const auto& msg : pages_.at(page).list->sim_children()) {
    Message m;
    for (const auto& t : msg->sim_children()) m.push_back(t->name());
    out.push_back(m);
  }
  return out;
}

WindowHandle SimDouDian::notify(const std::string& buyer, std::optional<std::vector<std::string>> texts) {
  auto w = sim_.add_window("抖店工作台-商家消息窗口", kNotice);
  for (const auto& t : texts.value_or(std::vector<std::string>{"新消息", "关闭", buyer, "在吗"})) w->add(t, "Text");
  const WindowHandle h = w->native_handle();
  // A buyer without a page only gets the window closed; if two pages had the same buyer, the later
  // one would end up active.
  w->on_click = [this, buyer, h](SimElement&, int) {
    for (size_t i = 0; i < spec_.size(); ++i)
      if (spec_[i].buyer == buyer) activate(i);
    sim_.close_window(h);
  };
  return h;
}

// Adds the draft as a message of four texts, without the time that seller_msg() puts in. An empty
// draft sends nothing.
void SimDouDian::on_enter(size_t page) {
  std::string& draft = pages_[page].draft;
  if (draft.empty()) return;
  add_message(page, {"头像", spec_[page].account, draft, "已读"});
  draft.clear();
}

void SimDouDian::open_panel(size_t page) {
  // overlay_ doubles as the open flag, so a second Ctrl+R leaves the panel and its search as they
  // are.
  if (overlay_) return;
  const auto& x = pages_[page].x;
  auto& b = *builder_;
  // The named tabs hang in the page's own tree and get no handler here; the nameless overlay panes
  // at the same rectangles take the clicks.
  tabs_ = {b.place(x + std::vector<int>{0, 6, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0}, "转接到客服", "TabItem", kAgentTab),
           b.place(x + std::vector<int>{0, 6, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0}, "转接到客服分组", "TabItem",
                   kGroupTab)};
  overlay_ = window_->add("", "Pane", {700, 300, 900, 700});
  overlay_->add("", "Pane", kAgentTab)->on_click = [this](SimElement&, int) {
    group_tab_ = false;
    refresh_panel();
  };
  overlay_->add("", "Pane", kGroupTab)->on_click = [this](SimElement&, int) {
    group_tab_ = true;
    refresh_panel();
  };
  search_ = overlay_->add("", "Edit", kSearch);
  search_->on_key = [this](SimElement&, unsigned mods, Key k) {
    if (mods == lq::platform::kCtrl && k == Key::a) {
      // Only marks the text: the next paste then replaces it, and the next Backspace empties it.
      // With 小王 selected, pasting 小李 leaves 小李, not 小王小李.
      search_selected_ = true;
    } else if (mods == lq::platform::kCtrl && k == Key::v) {
      if (search_selected_) search_text_.clear();
      search_text_ += sim_.clipboard().text().value_or("");
      search_selected_ = false;
    } else if (mods == lq::platform::kNoMod && k == Key::backspace) {
      if (search_selected_ || search_text_.empty()) search_text_.clear();
      else search_text_.pop_back();
      search_selected_ = false;
    } else {
      return false;
    }
    refresh_panel();
    return true;
  };
  group_tab_ = false;
  search_text_.clear();
  search_selected_ = false;
  refresh_panel();
}

void SimDouDian::refresh_panel() {
  for (auto& r : rows_) r->remove();
  rows_.clear();
  sim_.fill(kResults, {255, 255, 255});
  const auto& names = group_tab_ ? o_.groups : o_.agents;
  int k = 0;
  for (const auto& name : names) {
    // An empty search keeps every name, since an empty string is found at position 0.
    if (name.find(search_text_) == std::string::npos) continue;
    // k counts the shown rows only, so matches close up from the top: the second agent shown
    // starts at 452 + 10 = 462.
    const int top = (group_tab_ ? kGroupRowTop : kAgentRowTop) + k * kRowHeight;
    const Rect r{kResults.left, top, kResults.right, top + kRowHeight};
    sim_.fill(r, o_.row_color);
    auto row = overlay_->add(name, "ListItem", r);
    const std::string record = (group_tab_ ? "组：" : "人：") + name;
    row->on_click = [this, record](SimElement&, int) {
      // Recorded first, because close_panel() drops the row that holds this handler.
      transfers_.push_back(record);
      close_panel();
    };
    rows_.push_back(row);
    ++k;
  }
}

void SimDouDian::close_panel() {
  if (!overlay_) return;
  // The tabs are not under the overlay and have to be removed one by one; the rows go with it.
  for (auto& t : tabs_) t->remove();
  tabs_.clear();
  rows_.clear();
  overlay_->remove();
  overlay_.reset();
  search_.reset();
  sim_.fill(kResults, {0, 0, 0});
}

}  // namespace lq::test::doudian
