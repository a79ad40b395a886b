/*
 * Imitates the WeChat desktop client as a tree of simulated controls backed by a list of chats.
 * Incoming, own and time items are stored in their chat first, and show() then redraws the open
 * chat from that data, so the controls never hold state of their own about messages. Input runs
 * the other way: a paste fills pending_ or the file chooser fills staged_file_, and Enter turns it
 * into an own item that sent() reports. The handlers capture this, so the object must stay in
 * place while the backend can still call them.
 */
#include "adapters/wechat/sim_wechat.h"

#include <stdexcept>

namespace lq::test::wechat {

using lq::platform::Key;

namespace {

// Control paths inside the main window W: C is W.c1.c0, the chat pane P is
// C.c2.c0.c0.c0.c0.
const std::vector<int> kC = {1, 0};
// Built from kC during static initialisation, so kC has to be defined above it.
const std::vector<int> kP = kC + std::vector<int>{2, 0, 0, 0, 0};

// Accepts both separators, so "C:\docs\a.pdf" and "/docs/a.pdf" both give "a.pdf"; a path without
// one is returned whole.
std::string base_name(const std::string& path) {
  size_t k = path.find_last_of("/\\");
  return k == std::string::npos ? path : path.substr(k + 1);
}

}  // namespace

SimWeChat::SimWeChat(SimBackend& s) : sim(s) {
  taskbar = sim.add_window("任务栏", {0, 1040, 1920, 1080});
  PathBuilder bar(taskbar);
  tray_icon = bar.place({0, 1, 0}, "微信", "Button", {1800, 1045, 1830, 1075});
  // Opens the first unread chat in the order they were added; with none unread the click does
  // nothing.
  tray_icon->on_click = [this](SimElement&, int) {
    for (auto& c : chats_)
      if (c.unread) {
        open(c.name);
        window->set_focus();
        return;
      }
  };
  // The condition reads the unread flags directly, so opening the last unread chat ends the
  // blinking without a separate stop call.
  blink(sim, tray_sample_point(), kEmpty, kIcon, std::chrono::milliseconds(250), [this] {
    for (const auto& c : chats_)
      if (c.unread) return true;
    return false;
  });

  window = sim.add_window("微信", {100, 50, 1000, 850});
  PathBuilder w(window);
  w.node(kC + std::vector<int>{1})->set_rect({100, 50, 300, 850});
  search_box = w.place(kC + std::vector<int>{1, 0, 0, 1, 0}, "搜索", "Edit", {110, 60, 300, 90});
  search_box->set_text("");
  w.node(kC + std::vector<int>{2})->set_rect({300, 50, 1000, 850});
  title = w.place(kP + std::vector<int>{0, 0, 1, 0, 0, 0, 0}, "", "Text", {400, 60, 700, 90});
  call_button = w.place(kP + std::vector<int>{0, 0, 2, 0, 0}, "", "Button", {900, 60, 940, 90});
  call_name = w.place(kP + std::vector<int>{0, 0, 2, 1, 0}, "", "Text", {700, 60, 880, 90});
  message_list = w.place(kP + std::vector<int>{1, 0, 0, 0}, "消息", "List", {310, 100, 990, 600});
  send_file_button = w.place(kP + std::vector<int>{1, 1, 0, 0}, "发送文件", "Button", {320, 610, 350, 640});
  w.node(kP + std::vector<int>{1, 1, 1})->set_rect({305, 645, 995, 845});
  message_box = w.place(kP + std::vector<int>{1, 1, 1, 0, 1, 0}, "", "Edit", {310, 650, 990, 780});
  send_button = w.place(kP + std::vector<int>{1, 1, 1, 0, 2}, "发送(S)", "Button", {900, 790, 980, 830});

  window->on_key = [this](SimElement&, unsigned mods, Key k) { return on_key(mods, k); };
  message_box->on_key = [this](SimElement&, unsigned mods, Key k) { return on_key(mods, k); };
  // Plain Enter empties the box and opens the first chat whose name contains the query, so 张 finds
  // 小张 before a later 老张. Other keys return false, as not handled here.
  search_box->on_key = [this](SimElement& box, unsigned mods, Key k) {
    if (mods != lq::platform::kNoMod || k != Key::enter) return false;
    const std::string q = box.text_pattern().value_or("");
    box.set_text("");
    if (q.empty()) return true;
    for (const auto& c : chats_)
      if (c.name.find(q) != std::string::npos) {
        open(c.name);
        break;
      }
    return true;
  };
  send_file_button->on_click = [this](SimElement&, int) { open_chooser(); };
}

// An unknown name throws, so a misspelt chat in a test fails at once.
SimChat& SimWeChat::find(const std::string& name) {
  for (auto& c : chats_)
    if (c.name == name) return c;
  throw std::invalid_argument("no such chat: " + name);
}

const SimChat& SimWeChat::chat(const std::string& name) const { return const_cast<SimWeChat*>(this)->find(name); }

void SimWeChat::add_chat(const std::string& name, bool group) { chats_.push_back(SimChat{name, group}); }

void SimWeChat::receive(const std::string& chat, const std::string& sender, const std::string& text) {
  SimChat& c = find(chat);
  c.items.push_back({sender, text});
  // Set even if the chat is open; open() is what clears it.
  c.unread = true;
  if (open_ == chat) show();
}

void SimWeChat::add_time_row(const std::string& chat, const std::string& text) {
  find(chat).items.push_back({"", text, true});
  if (open_ == chat) show();
}

void SimWeChat::add_own(const std::string& chat, const std::string& text) {
  find(chat).items.push_back({"", text});
  if (open_ == chat) show();
}

void SimWeChat::open(const std::string& chat) {
  SimChat& c = find(chat);
  c.unread = false;
  // Must be set before show(), which draws whichever chat open_ names.
  open_ = chat;
  opened.push_back(chat);
  show();
}

std::vector<std::string> SimWeChat::sent(const std::string& chat) const {
  std::vector<std::string> out;
  // Own messages and time rows both have an empty sender, so the flag is needed to tell them
  // apart.
  for (const auto& i : this->chat(chat).items)
    if (!i.time_row && i.sender.empty()) out.push_back(i.text);
  return out;
}

void SimWeChat::show() {
  // Throws when no chat is open, which is why callers check open_ first.
  const SimChat& c = find(open_);
  // A group of 12 is titled "name (12)", the form chat_name_from_title recognises.
  title->set_name(title_broken_ ? "" : c.group ? c.name + " (" + std::to_string(c.members) + ")" : c.name);
  call_button->set_name(c.group ? "语音聊天" : "视频聊天");
  call_name->set_name(c.name);
  message_box->set_name(box_broken_ ? "文件传输助手" : c.name);
  message_list->clear_children();
  for (const auto& i : c.items) {
    auto item = message_list->add(i.text, "ListItem");
    auto row = item->add("", "Pane");
    if (i.time_row) {
      row->add(i.text, "Text");
    } else {
      row->add(i.sender, "Button");
      row->add("", "Pane");
      row->add("", "Button");
    }
  }
}

Point SimWeChat::tray_sample_point() const { return {1815 - 3, 1060 - 3}; }

void SimWeChat::hide_tray_icon() { tray_icon->remove(); }

void SimWeChat::break_title_path() {
  title_broken_ = true;
  if (!open_.empty()) show();
}

void SimWeChat::break_message_box() {
  box_broken_ = true;
  if (!open_.empty()) show();
}

// The list moves to a new sibling while the old one stays at its path, empty and unnamed. A fixed
// path then reaches the wrong control, but a search for 消息 still finds the real one, which show()
// fills from now on.
void SimWeChat::break_message_list() {
  auto parent = std::static_pointer_cast<SimElement>(message_list->parent());
  auto moved = parent->add("消息", "List", message_list->bounding_rectangle());
  message_list->clear_children();
  message_list->set_name("");
  message_list = moved;
  if (!open_.empty()) show();
}

// Returns whether the key was handled. A paste replaces pending_, and a picture on the clipboard
// takes precedence over text.
bool SimWeChat::on_key(unsigned mods, Key k) {
  if (mods == lq::platform::kCtrl && k == Key::v) {
    auto& clip = sim.clipboard();
    if (clip.dib())
      pending_ = "[图片]";
    else
      pending_ = clip.text().value_or("");
    return true;
  }
  if (mods == lq::platform::kNoMod && k == Key::enter) {
    send_pending();
    return true;
  }
  return mods == lq::platform::kNoMod && k == Key::escape;
}

void SimWeChat::send_pending() {
  if (open_.empty()) return;
  // A staged file goes out ahead of pasted text, as "[文件]" plus its bare file name.
  if (!staged_file_.empty()) {
    add_own(open_, "[文件]" + base_name(staged_file_));
    staged_file_.clear();
  } else if (!pending_.empty()) {
    add_own(open_, pending_);
  }
  pending_.clear();
}

void SimWeChat::open_chooser() {
  chooser = sim.add_window("打开", {300, 300, 800, 600});
  auto name = chooser->add("文件名(N):", "Edit", {320, 500, 780, 530});
  name->set_text("");
  name->on_key = [this](SimElement& box, unsigned mods, Key k) {
    if (mods != lq::platform::kNoMod || k != Key::enter) return false;
    staged_file_ = box.text_pattern().value_or("");
    // The handle is saved first because chooser is cleared before the window is closed.
    const auto handle = chooser->native_handle();
    chooser = nullptr;
    sim.close_window(handle);
    // Choosing a file only stages it; with focus back here, the next Enter sends it.
    message_box->set_focus();
    return true;
  };
  name->set_focus();
}

}  // namespace lq::test::wechat
