// The Xianyu title-to-link table inside the Xianyu settings window, and the
// WeChat filters window, against the stand-in service.
#include <nlohmann/json.hpp>

#include "apps/main/parts.h"
#include "apps/platform_settings/last_set_frame.h"
#include "apps/platform_settings/wechat_setting_frame.h"
#include "apps/platform_settings/xianyv_links_frame.h"
#include "fixture.h"
#include "widgets/scroll_frame.h"

namespace platform_settings_test {
namespace {

using lq::apps::platform_settings::LastSetFrame;
using lq::apps::platform_settings::WechatSettingFrame;
using lq::apps::platform_settings::XianYvLinksFrameSetupFrame;

// Reads the numbers as the row labels show them, top to bottom, so a test sees gaps and repeats
// that the saved list would not have.
std::vector<std::string> numbers(const XianYvLinksFrameSetupFrame& t) {
  std::vector<std::string> out;
  for (auto& l : t.orders) out.push_back(text_of(l));
  return out;
}

class XianyuTableTest : public SettingsGuiTest {
 protected:
  // The update after placing the frame lets Tk finish its pending layout work before a test looks
  // at the widgets.
  std::unique_ptr<LastSetFrame> open(Params& p) {
    auto f = std::make_unique<LastSetFrame>(new_window(), p, "闲鱼", rec.hooks());
    f->frame.grid({"-row", 0, "-column", 0});
    lq::tk::App::get().update();
    return f;
  }
};

TEST_F(XianyuTableTest, TitleLinksSavedWithTheSettingsAndLoadedBack) {
  sign_in();
  // The stored numbers skip 2, so the test can tell numbers that are shown as stored from numbers
  // counted afresh.
  params->xianyv_title_links.set(ojson::parse(R"([
    {"no": "1", "format_title": "衬衫", "link": "id=1"},
    {"no": "3", "format_title": "外套", "link": "id=3"}])"));
  auto f = open(*params);
  XianYvLinksFrameSetupFrame& t = *f->xianyv_links_frame;
  EXPECT_EQ(t.frame.cget("-text"),
            "闲鱼商品标题与其链接的对应关系（填写了此表格后才能获取到客户从哪个闲鱼商品发起咨询）");
  EXPECT_EQ(t.scroll_frame->canvas.cget("-height"), "180");
  EXPECT_EQ(numbers(t), (std::vector<std::string>{"1", "3"}));  // the stored numbers

  // Clear the first row, add two, then fill the first in again.
  t.del_relation(0);
  // Deleting empties the row and takes away its button but keeps its place in the vectors. The
  // later indexes therefore do not shift: row 1 is still 外套, and the first added row is 2.
  EXPECT_EQ(entry_text(t.keywords[0]), "");
  EXPECT_FALSE(placed(t.del_buttons[0]));
  t.add_relation();
  t.add_relation();
  // An added row is numbered by its position, not from the highest number shown. The third and
  // fourth rows get 3 and 4, so 3 appears twice until the table is saved and loaded again.
  EXPECT_EQ(numbers(t), (std::vector<std::string>{"1", "3", "3", "4"}));
  // Added rows have no delete button, so this vector is shorter than the row vectors and covers
  // just the two loaded rows.
  EXPECT_EQ(t.del_buttons.size(), 2u);
  type_into(t.keywords[2], "  连衣裙\u3000");
  type_into(t.target_keywords[2], " /item?id=9 ");
  type_into(t.keywords[3], "\u3000 ");  // a title of blanks: dropped
  type_into(t.target_keywords[3], "id=4");
  // A cleared row can be used again: filled in, it is saved in its old first place.
  type_into(t.keywords[0], "衬衫2");
  type_into(t.target_keywords[0], "id=1b");

  f->save_relations();
  gui_test::settle();
  ASSERT_EQ(messages(), (std::vector<std::string>{"成功，已保存至云端。"}));
  // The save drops the blank title and numbers what is left from 1, so 外套 goes from 3 to 2. Titles
  // are trimmed, while the link keeps its blanks.
  const ojson want = ojson::parse(R"([
    {"no": "1", "format_title": "衬衫2", "link": "id=1b"},
    {"no": "2", "format_title": "外套", "link": "id=3"},
    {"no": "3", "format_title": "连衣裙", "link": " /item?id=9 "}])");
  EXPECT_EQ(params->xianyv_title_links.value(), want);
  // The list is checked both in Params and in the request that was sent, as either could be right
  // without the other.
  EXPECT_EQ(last_save()["xianyv_title_links"], want);

  auto q = reloaded();
  EXPECT_EQ(q->xianyv_title_links.value(), want);
  auto g = open(*q);
  EXPECT_EQ(numbers(*g->xianyv_links_frame), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(entry_text(g->xianyv_links_frame->target_keywords[2]), " /item?id=9 ");
}

TEST_F(XianyuTableTest, EmptyTableSavesAnEmptyListAndNeedsASignedInUser) {
  sign_in();
  auto f = open(*params);
  XianYvLinksFrameSetupFrame& t = *f->xianyv_links_frame;
  EXPECT_TRUE(t.orders.empty());
  // An empty array is a valid result that clears the stored list; it must stay distinct from the
  // refusal below.
  EXPECT_EQ(t.save_relation(), ojson::array());

  t.add_relation();
  type_into(t.keywords[0], "标题");
  type_into(t.target_keywords[0], "id=1");
  // The flag is cleared directly, leaving the window open, to reach the check inside save_relation
  // itself.
  params->logined = false;
  // No value means the save was refused. A caller that took it for an empty list would wipe the
  // stored links.
  EXPECT_EQ(t.save_relation(), std::nullopt);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].kind, "error");
  // This box is shown without an owner window, unlike the boxes that report on a WeChat save.
  EXPECT_EQ(rec.boxes[0].parent, "");
  EXPECT_EQ(rec.boxes[0].message, "请先登录！");
  EXPECT_EQ(params->xianyv_title_links.value(), ojson::array());
}

class WechatTest : public SettingsGuiTest {
 protected:
  std::unique_ptr<WechatSettingFrame> open(Params& p) {
    auto f = std::make_unique<WechatSettingFrame>(new_window(), p, rec.hooks());
    f->frame.grid({"-row", 0, "-column", 0});
    lq::tk::App::get().update();
    return f;
  }
};

TEST_F(WechatTest, FreshParamsShowSwitchesOffAndEntriesEmpty) {
  auto f = open(*params);
  EXPECT_FALSE(f->all_wechat_group_check_var.get());
  EXPECT_FALSE(f->wechat_reply_only_at_check_var.get());
  EXPECT_FALSE(f->wechat_reply_single_check_var.get());
  for (auto* e : {&f->selected_group_entry, &f->my_name_entry, &f->exclude_entry}) EXPECT_EQ(entry_text(*e), "");
  EXPECT_EQ(f->selected_group_entry.cget("-width"), "45");
  EXPECT_EQ(f->exclude_entry.cget("-width"), "48");
}

// The three lists are typed with different separators and stray commas, then followed through
// Params, the settings string that is sent, and a second load.
TEST_F(WechatTest, FiltersSavedReportedBeforeClosingAndLoadedBack) {
  sign_in();
  params->wechat_reply_groups.set({"群1", "群2"});
  auto f = open(*params);
  EXPECT_EQ(entry_text(f->selected_group_entry), "群1，群2");
  tick(f->all_wechat_group_check_var.name(), true);
  tick(f->wechat_reply_only_at_check_var.name(), true);
  tick(f->wechat_reply_single_check_var.name(), true);
  // With no full-width comma in the text, the ASCII commas separate the items, and the two
  // trailing ones add nothing.
  type_into(f->selected_group_entry, "群A,群B,,");
  // The leading and doubled commas leave no empty names, but the blank after 客服 belongs to the
  // name and has to survive the whole trip.
  type_into(f->my_name_entry, "，小蓝，，客服 ");
  type_into(f->exclude_entry, "老板， 同事");
  // The handle is copied before saving, because the window is gone by the time its path and
  // existence are checked.
  Widget win = f->master;
  bool window_at_box = false;
  // Looks at the window at the moment the box appears. Checking after the save could not tell
  // whether the box came before or after the closing.
  rec.on_box = [&](const Recorder::Box&) { window_at_box = win.exists(); };
  f->save();
  gui_test::settle();
  ASSERT_EQ(messages(), (std::vector<std::string>{"成功，已保存至云端。"}));
  EXPECT_EQ(rec.boxes[0].parent, win.path());
  EXPECT_TRUE(window_at_box);
  EXPECT_FALSE(win.exists());

  // The same checks run on the live Params and on the reloaded ones, so a value lost in writing or
  // reading the settings string shows up in the second run.
  auto check = [](const Params& p) {
    EXPECT_TRUE(p.wechat_reply_all_group);
    EXPECT_EQ(p.wechat_reply_groups.get(), (Texts{"群A", "群B"}));
    EXPECT_TRUE(p.wechat_reply_only_at);
    EXPECT_EQ(p.wechat_my_name_in_group.get(), (Texts{"小蓝", "客服 "}));
    EXPECT_TRUE(p.wechat_reply_single);
    EXPECT_EQ(p.wechat_exclude.get(), (Texts{"老板", " 同事"}));
  };
  check(*params);
  const std::string sent = last_save()["settings_string"];
  // In the settings string commas part the fields and @ parts the items of a list. An item holding
  // either character would be split in the wrong place on loading, which is why the window refuses
  // such items.
  EXPECT_NE(sent.find(",True,群A@群B,True,小蓝@客服 ,True,老板@ 同事,"), std::string::npos) << sent;
  auto q = reloaded();
  check(*q);
  auto g = open(*q);
  EXPECT_EQ(entry_text(g->selected_group_entry), "群A，群B");
  EXPECT_EQ(entry_text(g->exclude_entry), "老板， 同事");
  EXPECT_TRUE(g->wechat_reply_single_check_var.get());
}

TEST_F(WechatTest, RefusalsAndFailedSavesLeaveParamsUnchangedAndTheWindowOpen) {
  sign_in();
  params->wechat_exclude.set({"老板"});
  // The parent flag tells whether the box must belong to the settings window or, as for a
  // signed-out user, to none.
  struct Case {
    const char* name;
    std::function<void(WechatSettingFrame&)> edit;
    const char* kind;
    const char* message;
    bool parent;
  };
  // Builds an edit step from a pointer to one of the window's entries, so a case can name the
  // field it spoils.
  auto type = [](Widget WechatSettingFrame::*entry, const char* text) {
    return [entry, text](WechatSettingFrame& f) { type_into(f.*entry, text); };
  };
  // The group text also holds a full-width comma, which becomes the separator and leaves 群,一 as
  // one item with an ASCII comma inside. In a@b,c the ASCII comma separates, so the message names
  // a@b and not the whole text.
  const Case cases[] = {
      {"signed out", [this](WechatSettingFrame&) { params->logined = false; }, "error", "请先登录栖蓝智能！", false},
      {"comma in a group", type(&WechatSettingFrame::selected_group_entry, "群,一，群二"), "error",
       "“群,一”中含有英文逗号“,”或“@”，无法保存，请去掉后重试！", true},
      {"at in a nickname", type(&WechatSettingFrame::my_name_entry, "@小蓝"), "error",
       "“@小蓝”中含有英文逗号“,”或“@”，无法保存，请去掉后重试！", true},
      {"at in a person", type(&WechatSettingFrame::exclude_entry, "a@b,c"), "error",
       "“a@b”中含有英文逗号“,”或“@”，无法保存，请去掉后重试！", true},
      {"service down",
       [this](WechatSettingFrame&) { server().set_fault("/savesettings", {lq::standin::Fault::down}); }, "info",
       "服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.boxes.clear();
    server().clear_requests();
    // Taken before the window opens, so a change made while building, editing or saving would be
    // noticed.
    const ojson before = written_state(*params);
    auto f = open(*params);
    // Every case first makes two valid edits. If a save stored some fields before refusing
    // another, the comparison with the earlier state would fail.
    tick(f->wechat_reply_single_check_var.name(), true);
    type_into(f->selected_group_entry, "新群");
    c.edit(*f);
    // Read after the case's own edit, which may have replaced the text typed above.
    const std::string typed = entry_text(f->selected_group_entry);
    f->save();
    gui_test::settle();
    // The sign-in flag and the faults are put back before the checks, so that the next case starts
    // from a working state.
    params->logined = true;
    server().clear_faults();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].kind, c.kind);
    EXPECT_EQ(rec.boxes[0].message, c.message);
    EXPECT_EQ(rec.boxes[0].parent, c.parent ? f->master.path() : "");
    EXPECT_EQ(written_state(*params), before);
    EXPECT_TRUE(f->master.exists());
    EXPECT_EQ(entry_text(f->selected_group_entry), typed);
    // A refusal must come before any request goes out; the unreachable service is the one case in
    // which a save is sent.
    EXPECT_EQ(saves(), std::string(c.name) == "service down" ? 1u : 0u);
    // Failed saves leave the window open, so each case closes its own before the next one opens
    // another.
    f->master.destroy();
  }
}

// The program's reception control frame builds these windows.
TEST_F(WechatTest, ProgramPartsBuildTheSettingsWindows) {
  params->goods_settings.set(ojson::array({ojson{{"dataset_name", "K0"}, {"api_key", "k0"}}}));
  lq::apps::WindowParts parts = lq::apps::program_parts();
  Widget win = new_window();
  lq::apps::Panel p = parts.last_set_frame(win, *params, "京东");
  // The cast is not checked at run time, so it relies on program_parts building exactly this type.
  // The null check below would not notice a different one.
  auto* f = static_cast<LastSetFrame*>(p.object.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(p.frame, f->frame);
  EXPECT_EQ(f->platform, "京东");
  // The 京东 window must have its own count entry, which shows that the platform name reached the
  // frame and chose its fields.
  EXPECT_TRUE(f->jingdong_count_entry);
  Widget win2 = new_window();
  lq::apps::Panel w = parts.wechat_setting_frame(win2, *params);
  auto* g = static_cast<WechatSettingFrame*>(w.object.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(w.frame, g->frame);
}

}  // namespace
}  // namespace platform_settings_test
