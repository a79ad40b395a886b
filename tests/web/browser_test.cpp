// Opens the dashboard in headless Chromium on a seeded chat record and looks
// at what the page made of it; saves a screenshot into the build folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.h"
#include "free_port.h"
#include "web/dashboard_fixture.h"

namespace lq::testing {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

// Runs Chromium headless on the URL with the extra arguments; its output.
std::string chromium(const std::filesystem::path& profile, const std::string& args, const std::string& url) {
  const std::string cmd = std::string("timeout 120 ") + kChromium +
                          " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --hide-scrollbars --lang=zh-CN"
                          " --user-data-dir=" + profile.string() + " --virtual-time-budget=5000 " + args + " '" + url +
                          "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

constexpr const char* kChromedriver = "/usr/bin/chromedriver";

// What the browser logged while it opened `url` in a tab and the seller
// pressed the page's refresh button once, as the browser's console shows it:
// every console message and every failed load, each with its "level"
// (SEVERE, WARNING, INFO) and "message". Chromium runs headless under
// chromedriver, whose log of the browser is read once the page has marked
// its charts (the last step of each loading).
nlohmann::json console_of(const std::filesystem::path& profile, const std::string& url) {
  const int port = lq::test::free_port();
  lq::test::Child driver;
  driver.start({kChromedriver, "--port=" + std::to_string(port)}, {"HOME=" + profile.string()}, {}, "/dev/null",
               "/dev/null");
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(120);
  auto post = [&](const std::string& path, const nlohmann::json& body) {
    auto r = c.Post(path, body.dump(), "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  };
  for (int i = 0; i < 200 && !c.Get("/status"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "chrome"},
          {"goog:loggingPrefs", {{"browser", "ALL"}}},
          {"goog:chromeOptions",
           {{"binary", kChromium},
            {"args",
             {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--lang=zh-CN", "--window-size=1400,1000",
              "--user-data-dir=" + profile.string()}}}}}}}}};
  const nlohmann::json session = post("/session", caps);
  const std::string id = session.value(nlohmann::json::json_pointer("/value/sessionId"), std::string());
  EXPECT_FALSE(id.empty()) << session.dump();
  if (id.empty()) return nlohmann::json::array();
  const std::string base = "/session/" + id;
  post(base + "/url", {{"url", url}});
  auto script = [&](const std::string& text) {
    return post(base + "/execute/sync", {{"script", text}, {"args", nlohmann::json::array()}})
        .value("value", nlohmann::json());
  };
  for (const char* step : {"", "delete document.documentElement.dataset.chartsDrawn; document.getElementById('refresh').click();"}) {
    script(step);
    bool loaded = false;
    for (int i = 0; i < 600 && !loaded; ++i) {
      loaded = !script("return document.documentElement.dataset.chartsDrawn || null;").is_null();
      if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(loaded) << "the page never marked its charts";
  }
  nlohmann::json log = post(base + "/se/log", {{"type", "browser"}}).value("value", nlohmann::json::array());
  c.Delete(base);
  return log;
}

std::string minutes_before_now(int minutes) {
  auto t = std::chrono::system_clock::to_time_t(fixed_now() - std::chrono::minutes(minutes));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

const char* kSneakyName = "<img src=x onerror=\"document.documentElement.dataset.pwned='name'\">小坏";
const char* kSneakyQuestion = "<script>document.documentElement.dataset.pwned='question'</script>能便宜点吗？";

void seed_a_busy_day() {
  struct Buyer {
    const char* name;
    const char* platform;
    int messages;
    double seconds;
    const char* scenario;
  };
  const Buyer buyers[] = {
      {"小王", "千牛 旗舰店", 12, 6.5, ""},
      {"lily_88", "拼多多 小店", 7, 12.0, "退货退款"},
      {"张先生", "京东 自营店", 5, 18.0, ""},
      {"阿杰", "抖店 官方店", 9, 24.0, "命中关键词：差评"},
      {"小美", "闲鱼 二手铺", 3, 33.0, ""},
      {"陈女士", "千牛 旗舰店", 16, 9.0, ""},
      {"老刘", "微信 客服号", 2, 28.0, "索要联系方式"},
  };
  std::vector<Row> rows;
  int minute = 60;
  for (const auto& b : buyers) {
    for (int i = 0; i < b.messages; ++i) {
      minute += 37;
      rows.push_back({.name = b.name, .time = minutes_before_now(minute % (23 * 60)), .platform = b.platform,
                      .seconds = b.seconds + (i % 4) * 1.7, .scenario = i == 0 ? b.scenario : "",
                      .question = "第" + std::to_string(i + 1) + "个问题：这款有现货吗？",
                      .answer = "亲，有现货的，今天下单今天发货哦。",
                      .reference = i % 3 == 0 ? std::optional<std::string>("现货说明：48小时内发货") : std::nullopt});
    }
  }
  // The newest buyer wrote markup; the page opens the newest conversation.
  rows.push_back({.name = kSneakyName, .time = minutes_before_now(2), .platform = "千牛 旗舰店", .seconds = 4.2,
                  .question = kSneakyQuestion, .answer = "亲，已经是活动价了哦~"});
  seed(rows);
}

TEST_F(DashboardTest, PageDrawsChartsAndShowsBuyerTextAsText) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
  seed_a_busy_day();
  app_.set_config("PAGE_TITLE", "蓝旗小店-数据分析平台");
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/";

  const std::string dom = chromium(home_.root() / "profile-dom", "--dump-dom", url);
  ASSERT_NE(dom.find("<title>蓝旗小店-数据分析平台</title>"), std::string::npos) << dom.substr(0, 2000);

  // Every chart painted its canvas.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dom, m, std::regex("data-charts-drawn=\"(\\d+)\""))) << dom.substr(0, 3000);
  EXPECT_EQ(m[1].str(), "7");

  // Figures from the statistics reached the page.
  EXPECT_NE(dom.find("id=\"kpi-customers\">8<"), std::string::npos);
  EXPECT_NE(dom.find("id=\"kpi-messages\">55<"), std::string::npos);
  EXPECT_NE(dom.find("共 8 位客户"), std::string::npos);

  // The buyer's markup is shown as text, in the list and in the conversation,
  // and none of it ran.
  EXPECT_NE(dom.find("&lt;script&gt;document.documentElement.dataset.pwned='question'&lt;/script&gt;能便宜点吗？"),
            std::string::npos);
  EXPECT_NE(dom.find("&lt;img src=x onerror=\"document.documentElement.dataset.pwned='name'\"&gt;小坏"),
            std::string::npos);
  EXPECT_EQ(dom.find("data-pwned"), std::string::npos);
  EXPECT_EQ(dom.find("<img src=\"x\""), std::string::npos);

  const char* build = std::getenv("LQ_BINARY_DIR");
  const std::filesystem::path shots = build ? std::filesystem::path(build) : home_.root();
  const auto shot = shots / "dashboard.png";
  const auto full = shots / "dashboard-full.png";
  std::filesystem::remove(shot);
  std::filesystem::remove(full);
  chromium(home_.root() / "profile-shot", "--screenshot=" + shot.string() + " --window-size=1400,1000", url);
  chromium(home_.root() / "profile-full", "--screenshot=" + full.string() + " --window-size=1400,1900", url);
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 20000u);
  std::cout << "screenshots: " << shot << " " << full << std::endl;
}

// Opening the dashboard leaves the browser's console empty of warnings and
// errors: no request the server cannot answer (the page's icon among them)
// and no complaint about how the page uses its canvases.
TEST_F(DashboardTest, PageLoadsWithoutConsoleWarningsOrErrors) {
  if (!std::filesystem::exists(kChromium) || !std::filesystem::exists(kChromedriver))
    GTEST_SKIP() << "chromium or chromedriver is not installed";
  seed_a_busy_day();
  const nlohmann::json log =
      console_of(home_.root() / "profile-console", "http://127.0.0.1:" + std::to_string(port_) + "/");
  ASSERT_TRUE(log.is_array()) << log.dump();
  for (const auto& entry : log) {
    const std::string level = entry.value("level", "");
    EXPECT_TRUE(level != "SEVERE" && level != "WARNING") << entry.dump();
  }
}

TEST_F(DashboardTest, PageWithoutRecordsSaysSo) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
  const std::string dom =
      chromium(home_.root() / "profile-empty", "--dump-dom", "http://127.0.0.1:" + std::to_string(port_) + "/");
  // The page finished loading (it marks the charts once everything is drawn).
  EXPECT_NE(dom.find("data-charts-drawn="), std::string::npos) << dom.substr(0, 3000);
  EXPECT_NE(dom.find("id=\"kpi-customers\">0<"), std::string::npos);
  EXPECT_NE(dom.find("共 0 位客户"), std::string::npos);
  EXPECT_NE(dom.find("class=\"card chart span-3 is-empty\" data-chart=\"messages\""), std::string::npos);
  EXPECT_EQ(dom.find("id=\"no-customers\" hidden"), std::string::npos);  // the placeholder shows
}

}  // namespace
}  // namespace lq::testing
