// The panels and windows of the other window groups and the platforms'
// adapters that the program is built with.
#include "adapters/factory/factory.h"
#include "apps/account/qr_frame.h"
#include "apps/account/user_frame.h"
#include "apps/data_pool/data_pools.h"
#include "apps/dataset_detail/dataset_detail_frame.h"
#include "apps/links_info/links_info_frame.h"
#include "apps/main/parts.h"
#include "apps/monitor/chat_test_frame.h"
#include "apps/monitor/check_msg_frame.h"
#include "apps/monitor/listen_frame.h"
#include "apps/platform_settings/last_set_frame.h"
#include "apps/platform_settings/wechat_setting_frame.h"
#include "apps/rules/emo_level.h"
#include "apps/rules/keywords_frame.h"
#include "apps/rules/keywords_replace_frame.h"
#include "widgets/logger_frame.h"

namespace lq::apps {

namespace {

// The reception monitor frame as the reception control frame uses it.
class MonitorFrame : public ListenFrame {
 public:
  // Holds a shared reference, so the monitor object lives at least as long as this wrapper, even
  // when nobody else keeps it.
  explicit MonitorFrame(std::shared_ptr<monitor::LocalListenFrame> f) : f_(std::move(f)) {}
  tk::Widget frame() const override { return f_->frame; }
  // Reads the wrapped object's field at each call instead of a value kept from construction, so a
  // later change to it shows here.
  bool find_windows() const override { return f_->find_windows; }
  void check_pause() override { f_->check_pause(); }
  void when_followed(std::function<void()> moved) override { f_->when_followed(std::move(moved)); }

 private:
  std::shared_ptr<monitor::LocalListenFrame> f_;
};

}  // namespace

// Mostly stores callables: a panel is built only when its owner calls the matching one with a
// parent. The lambdas capture by value, so they stay usable after this function has returned.
WindowParts program_parts() {
  WindowParts parts;
  // A sign-in, sign-up or sign-out on the user panel rebuilds the
  // knowledge-base panel, which the main window builds after the user panel.
  auto data_pools = std::make_shared<std::weak_ptr<My_Data_Pools>>();
  parts.user_frame = [data_pools](const tk::Widget& parent, Params& params) {
    account::AccountHooks hooks;
    // The panel is looked up when the hook runs, not when it is made, because the slot is still
    // empty while the user panel is being built. With no knowledge-base panel yet, or one already
    // destroyed, lock() gives null and the hook does nothing.
    hooks.rebuild_data_pool = [data_pools] {
      if (auto p = data_pools->lock()) p->rebuild();
    };
    auto f = std::make_shared<UserFrame>(parent, params, hooks);
    return Panel{f->widget, f};
  };
  // The windows the knowledge-base panel opens from other groups: a
  // knowledge base's entries and the product-information library.
  data_pool::DataPoolHooks pool_hooks;
  pool_hooks.dataset_detail_frame = [](const tk::Widget& window, Params& params, const nlohmann::ordered_json& dataset,
                                       const data_pool::PanelLinks& links) {
    auto f = dataset_detail::DatasetDetailFrame::make(window, params, dataset, {}, links);
    return data_pool::WindowContent{f->frame, f};
  };
  pool_hooks.links_info_frame = [](const tk::Widget& window, Params& params, const data_pool::PanelLinks& links) {
    auto f = links_info::LinksInfoFrame::make(window, params, {}, links);
    return data_pool::WindowContent{f->frame, f};
  };
  // Copies pool_hooks here, so both of its hooks must be set above this line; one assigned later
  // would not reach the panel. Each call points the shared slot at the newest panel, and as the
  // slot is weak, the returned Panel's object keeps the panel alive, not the user panel's hook.
  parts.my_data_pools = [data_pools, pool_hooks](const tk::Widget& parent, Params& params) {
    auto f = std::make_shared<My_Data_Pools>(parent, params, pool_hooks);
    *data_pools = f;
    return Panel{f->widget, f};
  };
  parts.qr_frame = [](const tk::Widget& parent, const std::string& link, const std::string& text, double size,
                      bool center) {
    auto f = std::make_shared<QrFrame>(parent, link, text, size, center);
    return Panel{f->widget, f};
  };
  parts.listen_frame = [](const tk::Widget& master, Params& params) -> std::shared_ptr<ListenFrame> {
    return std::make_shared<MonitorFrame>(std::make_shared<monitor::LocalListenFrame>(master, params));
  };
  parts.check_msg_frame = [](const tk::Widget& master, Params& params) {
    auto f = std::make_shared<monitor::CheckMsaFrame>(master, params);
    return Panel{f->frame, f};
  };
  parts.chat_test_frame = [](const tk::Widget& master, Params& params) {
    auto f = std::make_shared<monitor::ChatTestFrame>(master, params);
    // The only builder here that fills all four Panel fields; the others leave keep_shown empty
    // and keep_shown_above at 0. The height is taken once, at building, and the stored number does
    // not follow later changes.
    return Panel{f->frame, f, f->input_area, f->kept_rows_height()};
  };
  parts.last_set_frame = [](const tk::Widget& master, Params& params, const std::string& platform) {
    auto f = std::make_shared<platform_settings::LastSetFrame>(master, params, platform);
    return Panel{f->frame, f};
  };
  parts.wechat_setting_frame = [](const tk::Widget& master, Params& params) {
    auto f = std::make_shared<platform_settings::WechatSettingFrame>(master, params);
    return Panel{f->frame, f};
  };
  parts.data_pool_frame = [](const tk::Widget& parent, Params& params) {
    auto f = std::make_shared<DataPoolFrame>(parent, params);
    return Panel{f->widget, f};
  };
  parts.emo_level_frame = [](const tk::Widget& parent, Params& params) {
    auto f = std::make_shared<EmoLevelFrame>(parent, params);
    return Panel{f->frame, f};
  };
  parts.keywords_frame = [](const tk::Widget& parent, Params& params) {
    auto f = std::make_shared<KeyWordsFrame>(parent, params);
    return Panel{f->frame, f};
  };
  parts.keywords_replace_frame = [](const tk::Widget& parent, Params& params) {
    auto f = std::make_shared<KeyWordsReplaceFrame>(parent, params);
    return Panel{f->frame, f};
  };
  parts.logger_frame = [](const tk::Widget& master) {
    auto view = std::make_shared<widgets::LoggerFrame>(master);
    // One object serves as both view and logger, so whoever still holds the logger pointer also
    // keeps the view object alive.
    return LogPanel{view->frame, view};
  };
  parts.adapters = adapters::program_factory();
  // The cast from shared_ptr<void> checks nothing at run time: the Panel must come from user_frame
  // above, which stores exactly a UserFrame. Changing the type stored there means changing it here
  // too. A Panel with no object casts to null and is skipped.
  parts.signed_in = [](const Panel& user_panel) {
    if (auto f = std::static_pointer_cast<UserFrame>(user_panel.object)) f->rebuild_after_sign_in();
  };
  return parts;
}

}  // namespace lq::apps
