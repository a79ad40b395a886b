// The platform reception settings windows' GUI tests, on the main window
// tests' common ground (one Tk interpreter and one stand-in service for the
// binary, a fresh per-user folder and Params per test), with the windows'
// message boxes recorded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/platform_settings/hooks.h"
#include "apps_main/gui_fixture.h"
#include "gui_helpers.h"
#include "params/params.h"
#include "tk/widget.h"

namespace platform_settings_test {

using apps_main_test::GuiEnv;
using lq::params::Params;
using lq::tk::Widget;
using ojson = nlohmann::ordered_json;
using Texts = std::vector<std::string>;
using namespace gui_test;

// Message boxes, recorded. `on_box` runs when a box "shows", so a test can
// look at the windows as the seller sees them behind the box.
struct Recorder : gui_test::BoxRecorder {

  lq::apps::platform_settings::PlatformSettingsHooks hooks() {
    lq::apps::platform_settings::PlatformSettingsHooks h;
    h.info = box("info");
    h.error = box("error");
    return h;
  }
};

// Everything the settings windows may write into Params, as one value, so
// a test can tell that a refused save changed nothing. (The cached settings
// string is left out: every save request rebuilds it from the live values.)
inline ojson written_state(const Params& p) {
  return ojson{{"default_datasets", p.default_datasets.value()},
               {"xianyv_title_links", p.xianyv_title_links.value()},
               {"mynames", p.mynames.get()},
               {"pdd_name", p.pdd_name.get()},
               {"add_hello", p.add_hello_if_not_gust_question.load()},
               {"auto_refresh", p.auto_refresh.load()},
               {"refresh_interval", p.refresh_interval.load()},
               {"open_img_recongnize", p.open_img_recongnize.load()},
               {"recongnize_img_count", p.recongnize_img_count.load()},
               {"use_pdd_web", p.use_pdd_web.load()},
               {"allow_change_address", p.allow_change_address.load()},
               {"refuse_change_address", p.refuse_change_address.load()},
               {"use_doudian_web", p.use_doudian_web.load()},
               {"counts", {p.pdd_count.load(), p.jingdong_count.load(), p.doudian_count.load(), p.xianyv_count.load()}},
               {"wechat",
                {p.wechat_reply_all_group.load(), p.wechat_reply_groups.get(), p.wechat_reply_only_at.load(),
                 p.wechat_my_name_in_group.get(), p.wechat_reply_single.load(), p.wechat_exclude.get()}}};
}

// Ticks or clears the check button bound to the Tcl variable `var`.
inline void tick(const std::string& var, bool on) { lq::tk::App::get().call({"set", var, on ? "1" : "0"}); }

class SettingsGuiTest : public apps_main_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    server().clear_faults();
    server().clear_requests();
    make_params();
  }

  // Signs the demo account in and starts from its first state: earlier
  // tests save to the same account.
  void sign_in() {
    GuiTest::sign_in();
    params->default_datasets.set(ojson::array({ojson{{"nick_name", "未指定时使用"},
                                                     {"dataset_name", "演示店铺知识库"},
                                                     {"api_key", server().demo_app_key()}}}));
    params->xianyv_title_links.set(ojson::array());
    server().clear_requests();
  }

  // A new top-level window standing in for the one the reception control
  // frame opens.
  static Widget new_window() { return lq::tk::toplevel(lq::tk::root()); }

  std::vector<std::string> messages() const { return rec.messages(); }

  Recorder rec;  // hides the main window's recorder: these windows have their own boxes
};

}  // namespace platform_settings_test
