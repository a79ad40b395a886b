// A seller's program reduced to one spreadsheet import: it signs in, reads
// the workbook, starts the upload and goes on running until it is killed.
// The import tests kill it while the service holds one of its writes, as the
// program's end (a lost display, a signal, a kill) would cut an upload short,
// and then import again in a program of their own.
//
//   import_child qa <service address> <account> <password> <workbook> <collection id>
//   import_child links <service address> <account> <password> <workbook>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "apps/dataset_detail/drag_drop_frame.h"
#include "apps/links_info/links_info_update_file_frame.h"
#include "config/deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "tk/app.h"
#include "tk/widget.h"
#include "tools/text.h"

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  if (!((kind == "qa" && argc == 7) || (kind == "links" && argc == 6))) {
    std::cerr << "usage: import_child qa|links <address> <account> <password> <workbook> [collection id]\n";
    return 2;
  }
  const std::string address = argv[2], account = argv[3], password = argv[4], workbook = argv[5];
  const char* src = std::getenv("LQ_SOURCE_DIR");
  lq::config::Deploy deploy = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
  deploy.set("account_base_url", address);
  deploy.set("fastgpt_base_url", address);
  lq::config::set_current(deploy);
  lq::tools::set_url_opener("true");
  lq::tk::App app;

  lq::params::Params::Options o;
  o.request = std::make_shared<lq::requset_data::LocalRequest>(deploy);
  o.device_id = [] { return std::string("AA:BB:CC:DD:EE:09"); };
  o.default_records = false;
  o.agent_file_path = "info";
  o.start_sync_thread = false;
  lq::params::Params params(std::move(o));
  params.saved_username.set(account);
  params.saved_password.set(lq::params::Params::hash_str(password));
  if (params.login_and_read_user_data() != "登录成功") {
    std::cerr << "sign-in failed\n";
    return 3;
  }

  lq::apps::dataset_detail::EntryHooks hooks;
  hooks.info = hooks.error = [](const lq::tk::Widget&, const std::string& title, const std::string& message) {
    std::cout << title << ": " << message << std::endl;
  };
  hooks.question = [](const lq::tk::Widget&, const std::string&, const std::string&, const std::vector<std::string>&) {
    return std::string();
  };
  hooks.choose_file = [](const lq::tk::Widget&) { return std::string(); };
  hooks.open_url = [](const std::string&) {};
  hooks.row_pause_ms = 1;
  const lq::tk::Widget window = lq::tk::toplevel(lq::tk::root());
  if (kind == "qa") {
    auto frame = std::make_shared<lq::apps::dataset_detail::DragDropFrame>(window, params, argv[6], hooks);
    frame->read_excel(workbook);
    app.keep_alive(window.path(), frame);
    frame->push_qa_data();
  } else {
    auto frame = std::make_shared<lq::apps::links_info::LinksInfoUpdateFileFrame>(
        window, params, lq::apps::links_info::next_index(*params.links_info.get()), hooks);
    frame->read_excel(workbook);
    app.keep_alive(window.path(), frame);
    frame->push_data();
  }
  std::cout << "uploading" << std::endl;
  for (;;) app.do_one_event(true);
}
