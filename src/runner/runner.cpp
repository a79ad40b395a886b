#include "runner/runner.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "params/params.h"
#include "platform/display_loss.h"
#include "requset_data/http.h"
#include "tools/text.h"
#include "utils/chatlog_tools.h"

namespace lq::runner {
namespace {

std::string type_name(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : t.name();
  std::free(d);
  return out;
}

// What the platform-specific texts of the web and desktop listeners are.
struct WebTexts {
  const char* start;
  int attempts;
  const char* restart_failed;
};

WebTexts web_texts(Listen which) {
  switch (which) {
    case Listen::pdd_web: return {"已开启拼多多网页版监听！", 2, "拼多多重启服务失败"};
    case Listen::doudian_web: return {"已开启抖店监听！", 1, "抖店重启服务失败"};
    case Listen::jingdong_web: return {"已开启京东网页版监听！", 2, "京东重启服务失败"};
    default: return {"已开启闲鱼监听！", 1, "闲鱼重启服务失败"};
  }
}

struct DesktopTexts {
  const char* no_name;    // start check: empty nickname ("" = not checked)
  const char* no_window;  // start check: no client window
  const char* start;
  const char* rung3_error;
  const char* rung3_stop;  // "" = reception goes on
};

const char* kQianNiuMissing =
    "无法获取千牛客户端信息，请确保已经打开并登录了千牛，且已经打开了接待中心。然后请重新开始接待！";
const char* kDouDianMissing =
    "无法获取抖店商家版客户端信息，请确保已经打开并登录了抖店商家版，且已经打开了消息接待中心。然后请重新开始接待！";

DesktopTexts desktop_texts(Listen which) {
  switch (which) {
    case Listen::qianniu:
      return {kQianNiuMissing, kQianNiuMissing,
              "已开启千牛客户端监听，接待千牛需要设置消息弹窗窗提醒，且关闭对当前对话的免打扰！\n\n"
              "如果客户的消息未激发千牛的弹窗提醒，那么客户回复的应该是‘谢谢’‘好的’之类的，此情况下千牛不会有未回复计时，ai也不会回复！\n\n"
              "首次运行请务必前往官网查看接待千牛的必要设置！！！",
              "无法获取到目标窗口，请检查千牛接待中心是否处于开启状态", ""};
    case Listen::pdd:
      return {"请输入正确的拼多多商家版接待账号的昵称",
              "无法获取拼多多商家版客户端信息，请确保已经打开并登录了拼多多商家版，且已经打开了消息接待中心。然后请重新开始接待！",
              "已开启拼多多客户端监听，请保证拼多多来新消息时右下角能够浮窗提醒",
              "无法获取到目标窗口，请检查拼多多工作台是否处于开启状态",
              "无法获取拼多多客户端信息，请确保已经打开并登录了拼多多客户端。然后请重新开始接待！"};
    case Listen::doudian:
      return {kDouDianMissing, kDouDianMissing,
              "已开启抖店客户端监听，请保证抖店来新消息时右下角能够浮窗提醒",
              "无法获取到目标窗口，请检查抖店接待中心是否处于开启状态",
              "无法获取抖店客户端信息，请确保已经打开并登录了抖店，且已经打开了接待中心。然后请重新开始接待！"};
    default:
      return {"", "无法获取微信客户端信息，请确保已经打开并登录了微信，并且打开微信窗口！",
              "已开启微信客户端监听，请保持系统托盘微信图标始终可见",
              "无法获取到目标窗口，请检查微信主窗口是否处于开启状态",
              "无法获取微信客户端信息，请确保已经打开并登录了微信客户端。然后请重新开始接待！"};
  }
}

const char* platform_label(Listen which) {
  switch (which) {
    case Listen::test: return "测试";
    case Listen::pdd_web: case Listen::pdd: return "拼多多";
    case Listen::qianniu: return "千牛";
    case Listen::doudian_web: case Listen::doudian: return "抖店";
    case Listen::wechat: return "微信";
    case Listen::xianyv: return "闲鱼";
    case Listen::jingdong_web: return "京东";
    case Listen::none: break;
  }
  return "";
}

}  // namespace

Listen choose_listen(const std::string& platform, bool use_pdd_web, bool use_doudian_web) {
  if (platform == "拼多多") return use_pdd_web ? Listen::pdd_web : Listen::pdd;
  if (platform == "千牛") return Listen::qianniu;
  if (platform == "抖店") return use_doudian_web ? Listen::doudian_web : Listen::doudian;
  if (platform == "微信") return Listen::wechat;
  if (platform == "闲鱼") return Listen::xianyv;
  if (platform == "京东") return Listen::jingdong_web;
  if (platform == "测试") return Listen::test;
  return Listen::none;
}

namespace {

// What a failure says of itself ("" when nothing), and its kind.
std::string message_of(const std::exception_ptr& e, std::string* kind = nullptr) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    if (kind) *kind = type_name(typeid(ex));
    return ex.what();
  } catch (...) {
  }
  return "";
}

// A failure's reason for a log line.
std::string reason_of(const std::exception_ptr& e) {
  const std::string message = message_of(e);
  return message.empty() ? "未知错误" : message;
}

std::string compose_error_text(const std::string& where, const std::exception_ptr& e, const char* between) {
  std::string kind = "unknown error";
  const std::string message = message_of(e, &kind);
  // The message, then the trace: where it arose and what kind it was.
  return message + between + "Traceback (most recent call last):\n  in " + where + "\n" + kind + ": " +
         message + "\n";
}

}  // namespace

std::string make_error_text(const std::string& where, const std::exception_ptr& e) {
  return compose_error_text(where, e, "");
}

std::string make_build_error_text(const std::string& where, const std::exception_ptr& e) {
  return compose_error_text(where, e, "\n");
}

Runner::Runner(Params& params, Options options)
    : params_(params),
      factory_(std::move(options.factory)),
      // Not owned: Params outlives the runner, and an adapter's reload time
      // and the runner's reload check read this one clock.
      clock_(options.clock ? options.clock : std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &params.clock())),
      save_erro_(options.save_erro) {
  if (!save_erro_) save_erro_ = [](const std::string& text) { lq::tools::save_erro(text); };
}

Runner::~Runner() { shutdown(); }

void Runner::start() {
  unsigned generation = ++generation_;
  params_.reception_event();  // the listeners of an earlier start end now
  auto platforms = params_.selected_platforms.get();
  // A chat log that cannot be written now is said in the log view at once;
  // the records are kept meanwhile.
  if (auto trouble = lq::utils::chat_log_trouble(); trouble && !platforms.empty()) params_.logger->error(*trouble);
  std::lock_guard lk(threads_mu_);
  tallies_.erase(tallies_.begin(), tallies_.lower_bound(generation));
  if (!platforms.empty()) tallies_[generation].pending = static_cast<int>(platforms.size());
  for (const auto& platform : platforms) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> previous;
    if (auto it = running_.find(platform); it != running_.end()) previous = it->second;
    running_[platform] = done;
    listen_threads_.emplace_back([this, platform, generation, done, previous] {
      // Never two listeners for one platform: the one of an earlier start
      // sees the new generation at its next pass and ends.
      while (previous && !previous->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // When this thread's own display connection finds the display gone,
      // it stops there for good: the end does not wait for it.
      lq::platform::OnOwnDisplayLoss stops_here([done] { done->store(true); });
      try {
        if (generation == generation_.load()) run(platform, generation);
      } catch (...) {
        listener_ended(platform, generation, std::current_exception());
      }
      done->store(true);
    });
  }
}

void Runner::shutdown() {
  ++generation_;
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(threads_mu_);
    threads.swap(listen_threads_);
  }
  // An adapter still being built (waiting for its client window) watches
  // only the stop flag.
  if (!threads.empty()) params_.stop_flag = true;
  params_.reception_event();
  for (auto& t : threads)
    if (t.joinable()) t.join();
  // The program ends: the windows kept open after a stop close now.
  std::map<Listen, std::unique_ptr<WebConsoleAdapter>> kept;
  {
    std::lock_guard lk(threads_mu_);
    kept.swap(kept_);
  }
}

bool Runner::wait_ended(std::chrono::milliseconds time) const {
  std::vector<std::shared_ptr<std::atomic<bool>>> newest;  // each waits for the one before it
  {
    std::lock_guard lk(threads_mu_);
    for (const auto& [platform, done] : running_) newest.push_back(done);
  }
  const auto give_up = std::chrono::steady_clock::now() + time;
  for (const auto& done : newest)
    while (!done->load()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  return true;
}

void Runner::listener_ended(const std::string& platform, unsigned generation, const std::exception_ptr& e) {
  // Reception of this platform ends here: the seller is told and reception
  // stops, so that the main window and the monitor show it.
  const std::string text = make_error_text(platform, e);
  std::fprintf(stderr, "%s", text.c_str());
  if (ended(generation)) return;
  const std::string reason = platform + "接待意外停止，已停止接待，请重新开始接待";
  params_.logger->error(reason + "\n错误信息：\n" + text);
  params_.stop(reason);
}

size_t Runner::thread_count() const {
  std::lock_guard lk(threads_mu_);
  return listen_threads_.size();
}

bool Runner::ended(unsigned generation) const {
  return params_.stop_flag.load() || generation != generation_.load();
}

void Runner::pause(double seconds, unsigned generation, std::optional<std::uint64_t> events_seen) {
  if (!dynamic_cast<SystemClock*>(clock_.get())) {
    clock_->sleep_seconds(seconds);
    return;
  }
  if (events_seen) {
    params_.wait_unless(-1, [&] { return ended(generation) || params_.reception_events() != *events_seen; });
    return;
  }
  params_.wait_unless(seconds, [&] { return ended(generation); });
}

void Runner::log_error_text(const std::string& text) {
  save_error_text(text);
  params_.logger->error("错误信息：\n" + text);
}

void Runner::save_error_text(const std::string& text) {
  // An error log that cannot be written (a full disc, a folder that cannot
  // be written) is said once, until it can be written again; the step goes
  // on.
  std::string failure;
  try {
    save_erro_(text);
    error_log_failed_ = false;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty() && !error_log_failed_.exchange(true)) {
    std::fprintf(stderr, "error log not written: %s\n", failure.c_str());
    params_.logger->error("错误日志无法写入（" + failure + "），接待继续进行，此后的错误信息只显示在此处");
  }
}

template <class A>
std::unique_ptr<A> Runner::build(const std::string& platform,
                                 const std::function<std::unique_ptr<A>(Params&)>& make) {
  // A platform whose adapter cannot be built says so in the log view; the
  // other platforms go on.
  try {
    if (!make) throw std::runtime_error("此平台在本系统上不可用");
    auto adapter = make(params_);
    if (!adapter) throw std::runtime_error("此平台在本系统上不可用");
    return adapter;
  } catch (...) {
    std::string text = make_build_error_text(platform + " 接待程序创建", std::current_exception());
    std::fprintf(stderr, "%s", text.c_str());
    params_.logger->error(platform + "接待启动失败：\n" + text);
    return nullptr;
  }
}

void Runner::note_start(unsigned generation, const std::string& platform, bool started) {
  std::string reason;
  {
    std::lock_guard lk(threads_mu_);
    auto it = tallies_.find(generation);
    if (it == tallies_.end()) return;
    Tally& t = it->second;
    if (started) t.started = true;
    else t.failed.push_back(platform);
    if (--t.pending > 0) return;
    if (!t.started) {
      std::string names;
      for (const auto& n : t.failed) names += (names.empty() ? "" : "、") + n;
      reason = "无法开始接待：所勾选的平台（" + names + "）在本系统上均无法接待，已停止接待";
    }
    tallies_.erase(it);
  }
  // Nothing runs: reception stops with its reason, and the reception
  // control resets its button at its next check.
  if (!reason.empty() && !ended(generation)) {
    params_.logger->error(reason);
    params_.stop(reason);
  }
}

void Runner::run(const std::string& platform, unsigned generation) {
  // A stop or the program's end also ends this listener's request in flight
  // (a model answer may otherwise keep it for a minute).
  lq::requset_data::http::AbortWhen abort([this, generation] { return ended(generation); });
  Listen which = choose_listen(platform, params_.use_pdd_web.load(), params_.use_doudian_web.load());
  switch (which) {
    case Listen::none: note_start(generation, platform, false); return;
    case Listen::test: test_listen(generation); return;
    case Listen::pdd_web:
    case Listen::doudian_web:
    case Listen::jingdong_web:
    case Listen::xianyv: web_listen(generation, which); return;
    case Listen::pdd:
    case Listen::qianniu:
    case Listen::doudian:
    case Listen::wechat: desktop_listen(generation, which); return;
  }
}

// The passes every listener makes until reception stops: idle while paused
// (without the lock); otherwise one step under the reply lock, a failed step
// counted, written to the error log and the log view and then recovered
// (not after a failed answer, which leaves the adapter sound), the sign-in
// check; then the pause between passes outside the lock.
void Runner::passes(unsigned generation, const char* where, PlatformAdapter& adapter,
                    const std::function<void()>& step, const std::function<void()>& recover, bool follows_events) {
  std::map<size_t, int> failures;  // failed attempts per conversation and question
  ConversationKeeper* keeper = adapter.conversations();
  // A step whose display connection finds the display gone never finishes:
  // the record of its reply is written from there.
  std::optional<lq::platform::OnOwnDisplayLoss> record;
  if (keeper) record.emplace([keeper] { keeper->record_under_way(); });
  while (!ended(generation)) {
    // A listener whose work arrives as reception events waits for the next
    // one after this point, however long the pass takes.
    std::optional<std::uint64_t> seen;
    if (follows_events) seen = params_.reception_events();
    if (params_.pause_flag.load()) {
      pause(1, generation, seen);
      continue;
    }
    {
      std::lock_guard lk(reply_lock_);
      if (keeper) keeper->step_begins();
      try {
        step();
      } catch (...) {
        // A step whose request the stop cut short is no failure.
        auto* abort = lq::requset_data::http::AbortWhen::current();
        if (abort && abort->fired()) break;
        // A failed step is tried again after check_wait, event or not.
        seen.reset();
        params_.restart_times.fetch_add(1);
        const std::exception_ptr failure = std::current_exception();
        log_error_text(make_error_text(where, failure));
        count_conversation_failure(adapter, failures);
        bool sound = false;
        try {
          std::rethrow_exception(failure);
        } catch (const StepFailed&) {
          sound = true;
        } catch (...) {
        }
        if (!sound) recover();
      }
      if (!params_.logined.load()) params_.stop("已退出登录");
    }
    pause(params_.check_wait.load(), generation, seen);
  }
}

void Runner::count_conversation_failure(PlatformAdapter& adapter, std::map<size_t, int>& failures) {
  ConversationKeeper* keeper = adapter.conversations();
  if (!keeper) return;
  const std::optional<Conversation> c = keeper->in_hand();
  if (!c || c->question.empty()) return;
  // Counts of conversations that were answered later are never looked at
  // again; a long run only keeps the recent ones.
  if (failures.size() > 256) failures.clear();
  const size_t key = std::hash<std::string>{}(c->account + '\x1f' + c->buyer + '\x1f' + c->question);
  if (++failures[key] < adapters::kGiveUpAfter) return;
  failures.erase(key);
  keeper->give_up(*c);
}

void Runner::test_listen(unsigned generation) {
  auto adapter = build(platform_label(Listen::test), factory_.tester);
  note_start(generation, platform_label(Listen::test), adapter != nullptr);
  if (!adapter) return;
  params_.logger->info("已开启测试监听！");
  // The test chat reports every change of its talk history: on real time
  // the listener looks at it after each change, not every check_wait.
  passes(
      generation, "Tester.check", *adapter, [&] { adapter->check(); },
      [&] {
        try {
          adapter->restart();
        } catch (...) {
          save_error_text(make_error_text("restart", std::current_exception()));
          params_.logger->error("测试重启服务失败：" + reason_of(std::current_exception()));
        }
      },
      true);
}

void Runner::web_listen(unsigned generation, Listen which) {
  const WebTexts texts = web_texts(which);
  const std::string label = platform_label(which);
  {
    // The windows of this console's previous listener close before new ones open.
    std::unique_ptr<WebConsoleAdapter> previous;
    std::lock_guard lk(threads_mu_);
    if (auto it = kept_.find(which); it != kept_.end()) {
      previous = std::move(it->second);
      kept_.erase(it);
    }
  }
  std::unique_ptr<WebConsoleAdapter> adapter;
  switch (which) {
    case Listen::pdd_web: adapter = build(label, factory_.pdd_web); break;
    case Listen::doudian_web: adapter = build(label, factory_.doudian_web); break;
    case Listen::jingdong_web: adapter = build(label, factory_.jingdong_web); break;
    default: adapter = build(label, factory_.xianyv_web); break;
  }
  note_start(generation, label, adapter != nullptr);
  if (!adapter) return;
  // Reception on a console starts with its first attached window (one the
  // monitor asks for later counts too).
  bool announced = false;
  auto announce = [&] {
    if (announced || adapter->open_windows() == 0) return;
    params_.logger->info(texts.start);
    announced = true;
  };
  announce();
  if (!announced)
    params_.logger->warning("未能打开任何" + label + "浏览器窗口，暂时无法接待；可在监控窗口中添加浏览器窗口，打开后即开始接待");
  passes(
      generation, "check", *adapter,
      [&] {
        adapter->check();
        announce();
        if (clock_->now_seconds() > adapter->refresh_time + params_.refresh_interval.load()) {
          adapter->refresh_all_drvers();
          adapter->refresh_time = clock_->now_seconds();
        }
      },
      [&] {
        for (int attempt = 1; attempt <= texts.attempts; ++attempt) {
          try {
            adapter->restart();
            break;
          } catch (...) {
            // A listener with one attempt names the failure with its
            // reason; one with two records each failed attempt in full.
            // The error log holds each.
            const std::exception_ptr failure = std::current_exception();
            if (texts.attempts > 1)
              log_error_text(make_error_text("restart", failure));
            else
              save_error_text(make_error_text("restart", failure));
            if (attempt == texts.attempts)
              params_.logger->error(std::string(texts.restart_failed) + "：" + reason_of(failure));
          }
        }
      });
  // Reception stopped: the windows stay open for the seller.
  std::lock_guard lk(threads_mu_);
  kept_[which] = std::move(adapter);
}

void Runner::desktop_listen(unsigned generation, Listen which) {
  const DesktopTexts texts = desktop_texts(which);
  std::unique_ptr<DesktopClientAdapter> adapter;
  switch (which) {
    case Listen::qianniu: adapter = build(platform_label(which), factory_.qianniu); break;
    case Listen::pdd: adapter = build(platform_label(which), factory_.pdd); break;
    case Listen::doudian: adapter = build(platform_label(which), factory_.doudian); break;
    default: adapter = build(platform_label(which), factory_.wechat); break;
  }
  note_start(generation, platform_label(which), adapter != nullptr);
  if (!adapter) return;
  if (*texts.no_name && adapter->myname.empty()) {
    params_.stop(texts.no_name);
    return;
  }
  if (!adapter->window) {
    params_.stop(texts.no_window);
    return;
  }
  params_.logger->info(texts.start);

  auto step = [&] {
    switch (which) {
      case Listen::qianniu:
        if (adapter->check_unread_by_notion()) adapter->reply();
        break;
      case Listen::pdd:
        adapter->check_client_update();
        adapter->check_and_close_tip_up();
        if (adapter->check_unread()) {
          adapter->update();
          adapter->reply();
        }
        break;
      case Listen::doudian:
        adapter->check_client_update();
        if (adapter->check_unread()) {
          adapter->update();
          adapter->reply();
        }
        break;
      default:
        if (adapter->check_unread()) adapter->reply();
        break;
    }
  };
  auto rediscover = [&] {
    if (which == Listen::pdd)
      adapter->get_window();
    else
      adapter->find_myname_and_window();
  };

  passes(generation, "step", *adapter, step, [&] {
    // Rung 1: restart and answer the same message again.
    try {
      adapter->restart();
      adapter->reply();
    } catch (const StepFailed&) {
      // The answer failed again: the client is sound, nothing more to do.
      log_error_text(make_error_text("reply", std::current_exception()));
    } catch (...) {
      // Rung 2: give up this message and find the client window again.
      log_error_text(make_error_text("restart", std::current_exception()));
      try {
        params_.logger->warning("重启失败，无法继续处理此次消息，正在重新获取目标窗口");
        rediscover();
        params_.logger->warning("已恢复正常监听");
      } catch (...) {
        // Rung 3: the client window is gone.
        log_error_text(make_error_text("rediscover", std::current_exception()));
        params_.logger->error(texts.rung3_error);
        if (*texts.rung3_stop)
          params_.stop(texts.rung3_stop);
        else
          params_.stop_info.set(texts.no_window);  // QianNiu goes on
      }
    }
  });
}

}  // namespace lq::runner
