// The long table over a ttk::treeview: rows put in turns of the event loop,
// read back as written, replaced, and the tooltip that follows the cell
// under the pointer.
#include <gtest/gtest.h>

#include <chrono>

#include "tk/app.h"
#include "tk/widget.h"
#include "widgets/tree_table.h"

using namespace lq;
using lq::widgets::TreeTable;
using tk::Widget;

namespace {

// One tk::App serves the whole run: gtest calls SetUp before the first test and TearDown after the
// last. Tcl variables and the root window therefore carry over from test to test.
class TkEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    app_ = std::make_unique<tk::App>();
    app_->call({"wm", "geometry", ".", "600x500+0+0"});
    app_->update();
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<tk::App> app_;
};
// gtest takes ownership of the environment and deletes it. The variable only gives the
// registration an initialiser that runs before main.
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new TkEnv);

tk::App& app() { return tk::App::get(); }

class TreeTableTest : public ::testing::Test {
 protected:
  // The root outlives each test, so its children are destroyed here, or the next test would start
  // with this one's windows still open.
  void TearDown() override {
    for (auto& w : tk::root().children()) w.destroy();
    app().update();
  }
  std::shared_ptr<TreeTable> table(std::vector<std::string> headings = {"问题", "回答"}) {
    Widget top = tk::toplevel(tk::root());
    tk::wm_set_geometry(top, "640x400+20+20");
    auto t = TreeTable::make(top, std::move(headings));
    t->frame.pack({"-fill", "both", "-expand", 1});
    app().update();
    return t;
  }
  // Rows go in from the event loop, so waiting has to run that loop; a plain sleep would never
  // finish the fill.
  static void wait_filled(const TreeTable& t) { app().run_until([&] { return !t.filling(); }); }
};

TEST_F(TreeTableTest, RowsReadBackAsWrittenAndANewSetReplacesTheOld) {
  auto t = table();
  // The cells hold what Tcl treats specially: brackets, a lone brace, quotes, a dollar sign, a
  // trailing backslash. Were a cell evaluated as script, the first would set ::hit to 1, which the
  // check after the loop would show.
  const std::vector<TreeTable::Row> rows = {
      {"[set ::hit 1]", "{unbalanced"},
      {"第一行\n第二行", "\"引号\" $::hit \\"},
      {"😀 表情", ""},
      {"只有问题"},  // a short row shows an empty second cell
  };
  app().call({"set", "::hit", "0"});
  t->set_rows(rows);
  wait_filled(*t);
  auto back = t->rows();
  ASSERT_EQ(back.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    TreeTable::Row expected = rows[i];
    expected.resize(2);
    EXPECT_EQ(back[i], expected) << i;
  }
  EXPECT_EQ(app().call({"set", "::hit"}), "0");

  // A long set is put over several turns of the event loop; a new set given
  // meanwhile replaces it wholly.
  std::vector<TreeTable::Row> many;
  for (int i = 0; i < 30000; ++i) many.push_back({"问" + std::to_string(i), "答" + std::to_string(i)});
  t->set_rows(many);
  // The four earlier rows are gone at once, and none of the 30000 is in yet.
  EXPECT_EQ(t->size(), 0u);
  app().do_one_event(false);
  EXPECT_TRUE(t->filling());
  EXPECT_GT(t->size(), 0u);
  EXPECT_LT(t->size(), many.size());
  // Given in mid-fill. The wait and the update after it give any batch left from the old set its
  // chance to run, so a stray row would show in the comparison.
  t->set_rows({{"新的", "一行"}});
  wait_filled(*t);
  app().update();
  EXPECT_EQ(t->rows(), (std::vector<TreeTable::Row>{{"新的", "一行"}}));
  t->set_rows({});
  EXPECT_EQ(t->size(), 0u);
}

TEST_F(TreeTableTest, TheTooltipFollowsTheCellUnderThePointer) {
  auto t = table();
  const std::string question = "一个很长很长的问题：" + std::string(200, 'q');
  const std::string answer = "一个很长很长的回答：" + std::string(300, 'a');
  t->set_rows({{question, answer}, {"短问题", "短回答"}});
  wait_filled(*t);
  app().update();
  // bbox answers x, y, width and height within the tree: "0 20 300 20" gives the centre (150, 30).
  // For a row not on view it answers an empty list and at(0) throws, so the table must be laid out
  // first.
  auto centre_of = [&](size_t row, const char* column) {
    const std::string id = tk::split_list(t->tree.call({"children", ""})).at(row);
    auto box = tk::split_list(t->tree.call({"bbox", id, column}));
    return std::pair<int, int>{std::stoi(box.at(0)) + std::stoi(box.at(2)) / 2,
                               std::stoi(box.at(1)) + std::stoi(box.at(3)) / 2};
  };
  // Without -when, the event is handled before the call returns, so bindings on the motion have
  // already run.
  auto move_to = [&](std::pair<int, int> at) {
    app().call({"event", "generate", t->tree.path(), "<Motion>", "-x", at.first, "-y", at.second});
  };
  auto tip_text = [&] {
    Widget tip = tk::tooltip_window(t->tree);
    return tip.empty() ? std::string() : tip.children().at(0).cget("-text");
  };
  EXPECT_EQ(t->cell_at(centre_of(0, "c0").first, centre_of(0, "c0").second), question);
  EXPECT_EQ(t->cell_at(5, 5), std::nullopt);  // the heading

  // The first tooltip comes up with a delay, hence the wait. Once it is up, later moves change its
  // text directly and are checked without waiting.
  app().call({"event", "generate", t->tree.path(), "<Enter>", "-x", 5, "-y", 5});
  move_to(centre_of(0, "c0"));
  app().run_until([&] { return !tip_text().empty(); });
  EXPECT_EQ(tip_text(), question);
  move_to(centre_of(0, "c1"));
  EXPECT_EQ(tip_text(), answer);
  move_to(centre_of(1, "c0"));
  EXPECT_EQ(tip_text(), "短问题");
  // Over the heading the tooltip keeps its text.
  move_to({5, 5});
  EXPECT_EQ(tip_text(), "短问题");
}

}  // namespace
