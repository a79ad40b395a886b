/*
 * Fills an AdapterFactory with one builder for each platform served. No adapter is made here: that
 * happens when a builder is called with the Params, and the caller then owns the result. The
 * desktop client builders are passed through where_element_trees first, while the web consoles and
 * the tester are set directly.
 */
#include "adapters/factory/factory.h"

#include "adapters/douyin_desktop/doudian.h"
#include "adapters/pdd_desktop/pdd.h"
#include "adapters/doudian_web/doudian_web.h"
#include "adapters/jd_web/jd_web.h"
#include "adapters/qianniu/qianniu.h"
#include "adapters/wechat/wechat.h"
#include "adapters/xianyv_web/xianyv_web.h"
#include "adapters/pdd_web/pdd_web.h"
#include "params/params.h"
#include "scripts/tester.h"

namespace lq::adapters {
namespace {

// Lets the tester be driven like any other polling adapter by handing each call on to it. The
// tester is held by value, so the pointer that conversations() gives out is valid only as long as
// this adapter lives.
class TesterAdapter : public PollingAdapter {
 public:
  explicit TesterAdapter(Params& params) : tester_(params) {}
  void check() override { tester_.check(); }
  void restart() override { tester_.restart(); }
  ConversationKeeper* conversations() override { return &tester_.core(); }

 private:
  lq::scripts::Tester tester_;
};

}  // namespace

AdapterFactory program_factory() {
  // The builders capture nothing, so the factory can be copied and kept after this function
  // returns.
  AdapterFactory f;
  f.tester = [](Params& p) -> std::unique_ptr<PollingAdapter> { return std::make_unique<TesterAdapter>(p); };
  f.qianniu = where_element_trees(
      [](Params& p) -> std::unique_ptr<DesktopClientAdapter> { return std::make_unique<qianniu::QianNiu>(p); });
  f.doudian_web = [](Params& p) -> std::unique_ptr<WebConsoleAdapter> { return std::make_unique<DouDianWeb>(p); };
  f.xianyv_web = [](Params& p) -> std::unique_ptr<WebConsoleAdapter> { return std::make_unique<XianYvWeb>(p); };
  f.jingdong_web = [](Params& p) -> std::unique_ptr<WebConsoleAdapter> { return std::make_unique<JinDongWeb>(p); };
  f.wechat = where_element_trees(
      [](Params& p) -> std::unique_ptr<DesktopClientAdapter> { return std::make_unique<wechat::WeChat>(p); });
  f.pdd = where_element_trees(
      [](Params& p) -> std::unique_ptr<DesktopClientAdapter> { return std::make_unique<Pdd>(p); });
  f.doudian = where_element_trees(
      [](Params& p) -> std::unique_ptr<DesktopClientAdapter> { return std::make_unique<DouDian>(p); });
  f.pdd_web = [](Params& p) -> std::unique_ptr<WebConsoleAdapter> { return std::make_unique<PddWeb>(p); };
  return f;
}

}  // namespace lq::adapters
