// The reply rules windows' GUI tests, on the main window tests' common
// ground (one Tk interpreter and one stand-in service for the binary, a
// fresh per-user folder and Params per test), with the windows' message
// boxes and the media picker's dialog recorded.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/rules/hooks.h"
#include "apps_main/gui_fixture.h"
#include "gui_helpers.h"
#include "params/params.h"
#include "tk/widget.h"

namespace rules_test {

using apps_main_test::GuiEnv;
using apps_main_test::pump_until;
using lq::params::Params;
using lq::tk::Widget;
using ojson = nlohmann::ordered_json;
using Texts = std::vector<std::string>;
using namespace gui_test;

// Message boxes and file dialogs, recorded. `on_box` runs when a box
// "shows"; the dialog answers from `media`, cancelling when it is empty.
struct Recorder : gui_test::BoxRecorder {
  std::deque<std::string> media;
  std::vector<std::string> dialog_owners;

  lq::apps::rules::RulesHooks hooks() {
    lq::apps::rules::RulesHooks h;
    h.info = box("info");
    h.error = box("error");
    h.choose_media = [this](const Widget& owner) {
      dialog_owners.push_back(owner.path());
      if (media.empty()) return std::string();
      std::string p = media.front();
      media.pop_front();
      return p;
    };
    return h;
  }
  Texts messages() const {
    Texts out;
    for (auto& b : boxes) out.push_back(b.message);
    return out;
  }
};

class RulesGuiTest : public apps_main_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    server().clear_faults();
    server().clear_requests();
    make_params();
  }

  // Signs the demo account in with empty rule lists: earlier tests save to
  // the same account.
  void sign_in() {
    GuiTest::sign_in();
    for (auto* l : {&params->keywords, &params->replace_keywords, &params->emo_settings}) l->set(ojson::array());
    server().clear_requests();
  }

  // A new top-level window for an editor, as the panels make.
  static Widget new_window() { return lq::tk::toplevel(lq::tk::root()); }

  // A builder of an editor in a new window, placed and laid out.
  template <class Editor>
  std::unique_ptr<Editor> open(Params& p) {
    auto e = std::make_unique<Editor>(new_window(), p, rec.hooks());
    e->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
    lq::tk::App::get().update();
    return e;
  }

  static Texts texts(const std::vector<Widget>& labels) {
    Texts out;
    for (auto& l : labels) out.push_back(text_of(l));
    return out;
  }
  static Texts entries(const std::vector<Widget>& fields) {
    Texts out;
    for (auto& f : fields) out.push_back(entry_text(f));
    return out;
  }

  Recorder rec;  // hides the main window's recorder: these windows have their own boxes
};

}  // namespace rules_test
