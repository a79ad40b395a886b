// The knowledge entries windows and the product-information windows against
// a service that answers each of their requests late: the window that sent
// it answers meanwhile and shows that it waits, and what the service
// answered lands in it afterwards.
#include "apps/dataset_detail/drag_drop_frame.h"
#include "apps/links_info/link_windows.h"
#include "apps/links_info/links_info_update_file_frame.h"
#include "apps_dataset_detail/fixture.h"

namespace apps_dataset_detail_test {
namespace {

using gui_test::press;
using gui_test::text_of;
using lq::apps::links_info::LinksInfoFrame;

// Longer than a window would stay frozen unnoticed by the measure below,
// far shorter than any request's deadline.
constexpr int kLateMs = 700;

// Each request the windows send, in the order a seller would meet them: the
// entries window opened and turned to its next page, an entry added,
// changed and deleted there; the product-information library's entry
// added, changed and deleted. While an entry is added, changed or deleted,
// the other windows that would change the same library, its import
// included, wait for it.
TEST_F(EntriesTest, EveryWindowAnswersWhileItsRequestIsAnsweredLateThenShowsTheAnswer) {
  const ojson d = new_dataset(30);
  const std::string coll = d["collection_id"];
  make_panel();
  DatasetDetailFrame* entries = nullptr;
  LinksInfoFrame* library = nullptr;
  const size_t products = params->links_info.get()->size();
  // The entries window reloads after a change: its first card before the
  // press, which the reload replaces.
  Widget editor;  // the entry window pressed in
  const void* shown = nullptr;
  auto mark = [&] { shown = entries->info_cards.empty() ? nullptr : entries->info_cards[0].get(); };
  auto reloaded = [&] {
    ASSERT_TRUE(pump_until([&] { return entries->info_cards.empty() || entries->info_cards[0].get() != shown; }));
    gui_test::settle();
  };

  struct Case {
    const char* name;
    const char* path;                    // the request answered late
    const char* caption;                 // what the window shows while it waits
    std::function<Widget()> press;       // gives the window that waits
    std::function<void()> landed;
  } cases[] = {
      {"the entries window opened", "/api/core/dataset/data/list", "正在读取知识库内容，请稍候...",
       [&] {
         for (const auto& b : pools->pool_shows)
           if (text_of(b) == d["dataset_name"]) b.call({"invoke"});
         return pools->dataset_detail_window;
       },
       [&] {
         entries = DatasetDetailFrame::of(pools->dataset_detail_frame).get();
         ASSERT_TRUE(entries);
         ASSERT_EQ(entries->info_cards.size(), 25u);
         EXPECT_EQ(entries->info_cards[0]->q, "条目30");
         EXPECT_EQ(text_of(entries->change_page_frame->page_info_label), "当前页码: 1, 总页码：2, 总数据条数: 30");
       }},
      {"the next page", "/api/core/dataset/data/list", "正在读取知识库内容，请稍候...",
       [&] {
         entries->change_page_frame->go_to_next_page();
         return pools->dataset_detail_window;
       },
       [&] {
         EXPECT_EQ(entries->page_num, 2);
         ASSERT_EQ(entries->info_cards.size(), 5u);
         EXPECT_EQ(entries->info_cards[0]->q, "条目05");
         EXPECT_EQ(text_of(entries->change_page_frame->page_info_label), "当前页码: 2, 总页码：2 , 总数据条数: 30");
       }},
      {"an entry added", "/api/core/dataset/data/pushData", "正在添加，请稍候...",
       [&] {
         mark();
         press(entries->push_file_data_button);
         press(entries->add_button);
         entries->add_link_frame->q_text->replace_text("慢慢添加的问题");
         entries->add_link_frame->detail_button.call({"invoke"});
         for (const Widget& b : {entries->add_button, entries->file_data_frame->push_button})
           EXPECT_EQ(b.cget("-state"), "disabled") << b.path();
         return entries->add_data_window;
       },
       [&] {
         EXPECT_EQ(entries->file_data_frame->push_button.cget("-state"), "normal");
         EXPECT_FALSE(entries->add_data_window.exists());
         EXPECT_EQ(service_entries(coll, "慢慢添加的问题").size(), 1u);
         reloaded();
         EXPECT_EQ(entries->total_data_num, 31);
       }},
      {"an entry changed", "/api/core/dataset/data/update", "正在保存，请稍候...",
       [&] {
         mark();
         entries->info_cards[0]->open_data_info_detail_window();
         entries->info_cards[0]->data_info_detail_frame->q_text->replace_text("慢慢改过的问题");
         entries->info_cards[0]->data_info_detail_frame->detail_button.call({"invoke"});
         return editor = entries->info_cards[0]->data_info_detail_window;
       },
       [&] {
         EXPECT_FALSE(editor.exists());
         EXPECT_EQ(service_entries(coll, "慢慢改过的问题").size(), 1u);
         reloaded();
       }},
      {"an entry deleted", "/api/core/dataset/data/delete", "正在删除，请稍候...",
       [&] {
         mark();
         entries->info_cards[0]->open_data_info_detail_window();
         seen.answers = {"确认删除"};
         entries->info_cards[0]->data_info_detail_frame->delete_button.call({"invoke"});
         return editor = entries->info_cards[0]->data_info_detail_window;
       },
       [&] {
         EXPECT_FALSE(editor.exists());
         EXPECT_EQ(service_entries(coll).size(), 30u);
         reloaded();
         EXPECT_EQ(entries->total_data_num, 30);
       }},
      {"a product entry added", "/savelinksinfo", "正在添加，请稍候...",
       [&] {
         press(pools->links_info_button);
         library = LinksInfoFrame::of(pools->links_info_frame).get();
         press(library->upload_file_button);
         press(library->add_button);
         const auto first = library->add_link_info_frame;
         press(library->add_button);  // a second add window: it would number its entry alike
         library->add_link_info_frame->title_text->replace_text("慢商品");
         library->add_link_info_frame->info_text->replace_text("慢资料");
         library->add_link_info_frame->detail_button.call({"invoke"});
         for (const Widget& b : {library->add_button, first->detail_button, library->file_data_frame->push_button})
           EXPECT_EQ(b.cget("-state"), "disabled") << b.path();
         first->master.destroy();
         return library->add_link_info_window;
       },
       [&] {
         EXPECT_EQ(library->file_data_frame->push_button.cget("-state"), "normal");
         EXPECT_FALSE(library->add_link_info_window.exists());
         ASSERT_EQ(params->links_info.get()->size(), products + 1);
         EXPECT_EQ(library->info_cards.at(0)->title, "慢商品");
       }},
      {"a product entry changed", "/savelinksinfo", "正在保存，请稍候...",
       [&] {
         library->info_cards[0]->open_link_info_detail_window();
         library->info_cards[0]->links_info_detail_frame->info_text->replace_text("改过的慢资料");
         library->info_cards[0]->links_info_detail_frame->detail_button.call({"invoke"});
         return editor = library->info_cards[0]->link_info_detail_window;
       },
       [&] {
         EXPECT_FALSE(editor.exists());
         EXPECT_EQ(params->links_info.get()->back()["info"], "改过的慢资料");
         EXPECT_EQ(library->info_cards.at(0)->info, "改过的慢资料");
       }},
      {"a product entry deleted", "/savelinksinfo", "正在删除，请稍候...",
       [&] {
         library->info_cards[0]->open_link_info_detail_window();
         seen.answers = {"确认删除"};
         library->info_cards[0]->links_info_detail_frame->delete_button.call({"invoke"});
         return editor = library->info_cards[0]->link_info_detail_window;
       },
       [&] {
         EXPECT_FALSE(editor.exists());
         EXPECT_EQ(params->links_info.get()->size(), products);
         EXPECT_EQ(library->info_cards.size(), products);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().set_fault(c.path, FaultSpec{Fault::slow, kLateMs});
    const gui_test::Waited waited = gui_test::wait_out(c.press);
    server().clear_faults();
    EXPECT_TRUE(waited.held);
    // On the GUI thread the request would hold the window for all of it.
    EXPECT_LT(waited.longest_gap_s, 0.5) << "the window did not answer for " << waited.longest_gap_s << " s";
    EXPECT_GE(waited.took_s, kLateMs / 1000.0);
    EXPECT_EQ(waited.caption, c.caption);
    c.landed();
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(seen.boxes.empty()) << seen.messages().at(0);
}

// A page asked for while the entries window waits for an exchange of its
// own (here the save of its settings, answered late), as the reload after
// an entry added in another window asks for one, is read once that one is
// over.
TEST_F(EntriesTest, APageAskedForWhileTheWindowWaitsIsReadAfterIt) {
  const ojson d = new_dataset(2);
  DatasetDetailFrame& w = open(d);
  w.prompt_text->replace_text("慢慢保存的提示词");
  server().set_fault("/savesettings", FaultSpec{Fault::slow, kLateMs});
  w.save_button.call({"invoke"});
  ASSERT_TRUE(lq::widgets::waiting(w.master));
  ASSERT_EQ(params->add_qa_datas(d["collection_id"], ojson::array({{{"q", "别处添加的"}, {"a", ""}}})).value("code", 0),
            1);
  w.search_items(true, false);
  ASSERT_TRUE(pump_until([&] { return w.info_cards.size() == 3u; }));
  gui_test::settle();
  EXPECT_EQ(w.info_cards[0]->q, "别处添加的");
  EXPECT_EQ(seen.messages(), std::vector<std::string>{"设置成功"});
}

}  // namespace
}  // namespace apps_dataset_detail_test
