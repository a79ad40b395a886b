#include "adapters/xianyv_web/xianyv_web.h"

#include "config/deploy.h"
#include "params/params.h"

namespace lq::adapters {

ConsoleSpec XianYvWeb::make_spec() {
  const lq::config::WebConsole console = lq::config::web_console("xianyvweb");
  ConsoleSpec c;
  c.platform = "xianyvweb";
  c.profile = lq::scripts::Platform::XianYvWeb;
  c.chat_id_ending = "-xianyvweb";
  c.window_count = &Params::xianyv_count;
  c.home_url = console.url;  // the chat, also after a saved login is put back
  c.title_fragment = "闲鱼";
  c.cookie_exclude_domain = console.cookie_exclude_domain;
  c.cookie_only_domain = console.cookie_only_domain;
  c.open_text = "正在打开第{n}号浏览器，打开后请自行扫码登录闲鱼账号...";
  c.auto_login_suffix = ",成功登录后请关闭引导提示和弹窗...";
  c.manual_login_text = "第{n}号浏览器未设置账号，请手动登录。成功登录后请关闭引导提示和弹窗";
  c.restart_text = "重启服务中";
  c.reload_waits_for_page = false;
  return c;
}

XianYvWeb::XianYvWeb(Params& params, Options options) : WebConsoleBase(params, make_spec(), std::move(options)) {
  // Reception must not look as if it served the Xianyu buyers.
  logger().warning("闲鱼网页版目前仅打开浏览器窗口并保持登录，不会读取、回复或记录闲鱼客户的消息，请手动接待闲鱼客户。");
  open_drivers();
}

}  // namespace lq::adapters
