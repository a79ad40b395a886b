/*
 * Supplies the runner with a function per platform that builds that platform's adapter. Nothing is
 * built when the table is filled: each listener thread calls its entry later through
 * Runner::build, which logs a null result as a platform not available here. The desktop clients'
 * entries pass through a check of the desktop back end first; the web consoles and the test
 * platform do not.
 */
#include "runner/factory.h"

#include "adapters/douyin_desktop/doudian.h"
#include "adapters/pdd_desktop/pdd.h"
#include "adapters/doudian_web/doudian_web.h"
#include "adapters/jd_web/jd_web.h"
#include "adapters/qianniu/qianniu.h"
#include "adapters/wechat/wechat.h"
#include "adapters/xianyv_web/xianyv_web.h"
#include "adapters/pdd_web/pdd_web.h"
#include "params/params.h"
#include "platform/platform.h"
#include "scripts/tester.h"

namespace lq::runner {
namespace {

class TesterAdapter : public PollingAdapter {
 public:
  explicit TesterAdapter(Params& params) : tester_(params) {}
  void check() override { tester_.check(); }
  void restart() override { tester_.restart(); }
  // Points into tester_, so it is valid only while this adapter lives; the runner's passes use it
  // to count failed answers per conversation.
  ConversationKeeper* conversations() override { return &tester_.core(); }

 private:
  lq::scripts::Tester tester_;
};

}  // namespace

DesktopMake where_element_trees(DesktopMake make) {
  return [make = std::move(make)](Params& p) -> std::unique_ptr<DesktopClientAdapter> {
    // The wrapper itself is never an empty function, so an empty `make` must be caught here:
    // Runner::build's own test no longer sees it. The back end is asked at each call, before any
    // adapter constructor runs.
    if (!make || !lq::platform::current()->has_element_trees()) return nullptr;
    return make(p);
  };
}

AdapterFactory program_factory() {
  AdapterFactory f;
  f.tester = [](Params& p) -> std::unique_ptr<PollingAdapter> { return std::make_unique<TesterAdapter>(p); };
  f.qianniu = where_element_trees(
      [](Params& p) -> std::unique_ptr<DesktopClientAdapter> { return std::make_unique<lq::adapters::qianniu::QianNiu>(p); });
  f.doudian_web = [](Params& p) -> std::unique_ptr<WebConsoleAdapter> {
    return std::make_unique<lq::adapters::DouDianWeb>(p);
  };
  f.xianyv_web = [](Params& p) -> std::unique_ptr<WebConsoleAdapter> {
    return std::make_unique<lq::adapters::XianYvWeb>(p);
  };
  f.jingdong_web = [](Params& p) -> std::unique_ptr<WebConsoleAdapter> {
    return std::make_unique<lq::adapters::JinDongWeb>(p);
  };
  f.wechat = where_element_trees(
      [](Params& p) -> std::unique_ptr<DesktopClientAdapter> { return std::make_unique<lq::adapters::wechat::WeChat>(p); });
  f.pdd = where_element_trees(
      [](Params& p) -> std::unique_ptr<DesktopClientAdapter> { return std::make_unique<lq::adapters::Pdd>(p); });
  f.doudian = where_element_trees(
      [](Params& p) -> std::unique_ptr<DesktopClientAdapter> { return std::make_unique<lq::adapters::DouDian>(p); });
  f.pdd_web = [](Params& p) -> std::unique_ptr<WebConsoleAdapter> { return std::make_unique<lq::adapters::PddWeb>(p); };
  return f;
}

}  // namespace lq::runner
