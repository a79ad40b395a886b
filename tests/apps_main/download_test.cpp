// The installer download against a local https server with a certificate
// made by the test: a whole file, an error reply, a transfer that breaks
// off, plain http and a redirect to it, and a cancel.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apps/main/download.h"
#include "tls_server.h"

using namespace lq::apps;
using apps_main_test::TlsServer;
namespace fs = std::filesystem;

namespace {

// Runs download_installer against one TLS server that the whole suite shares and that serves a 300
// KiB body. Each test gets its own folder, named after the process and the test, and options that
// name the server's certificate as the CA file. The checks then compare the returned result with
// what is really in the folder, where files() lists every entry, so that a partial file shows up
// under whatever name it has.
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TlsServer(apps_main_test::make_body(300 * 1024)); }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override {
    folder = fs::temp_directory_path() / ("apps_main_dl_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    opt.ca_file = server->cert().string();
  }
  void TearDown() override { fs::remove_all(folder); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    return out;
  }

  static TlsServer* server;
  fs::path folder;
  DownloadOptions opt;
};
TlsServer* Download::server = nullptr;

TEST_F(Download, WholeFileReplacesAnOldOneAndReportsProgress) {
  const std::string name = "栖蓝智能0.7.8安装包.exe";
  { std::ofstream(folder / name) << "an older, longer file that must not survive in any part of it........"; }
  long long total = -1, last = 0;
  int chunks = 0;
  bool increasing = true;
  DownloadProgress p;
  p.on_start = [&](long long t) {
    total = t;
    return true;
  };
  p.on_chunk = [&](long long n, double) {
    // The first argument is the running total and not the size of the chunk, so it must grow with
    // each call and end equal to the announced total.
    increasing = increasing && n > last;
    last = n;
    ++chunks;
    return true;
  };
  auto r = download_installer(server->url("/installer.exe"), folder, name, opt, p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  // The returned path is canonical, so the expected folder is resolved too; the two would differ
  // if the temporary folder were reached through a symbolic link.
  EXPECT_EQ(r.path, fs::weakly_canonical(folder) / name);
  EXPECT_EQ(read(r.path), server->body());
  EXPECT_EQ(total, static_cast<long long>(server->body().size()));
  EXPECT_EQ(last, total);
  EXPECT_GE(chunks, 1);
  EXPECT_TRUE(increasing);
  EXPECT_EQ(files(), std::vector<fs::path>{name});  // no temporary file left
}

TEST_F(Download, FailuresLeaveNoFileAndSayWhy) {
  struct Case {
    std::string url;
    std::string error_part;
  };
  const Case cases[] = {
      {server->url("/missing.exe"), "404"},
      {server->url("/broken.exe"), "下载中断"},
      {"http://127.0.0.1:1/installer.exe", "https"},
      {server->url("/to-http"), "302"},  // the redirect to http is not followed
      {"file:///etc/passwd", "https"},
  };
  for (const auto& c : cases) {
    auto r = download_installer(c.url, folder, "x安装包.exe", opt, {});
    EXPECT_FALSE(r.ok) << c.url;
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.url << ": " << r.error;
    // The cases share one folder, so it is checked after each of them to tie a leftover file to
    // its URL.
    EXPECT_TRUE(files().empty()) << c.url;
  }
}

TEST_F(Download, CertificateIsVerified) {
  DownloadOptions system_store;  // the test's certificate is not in it
  // The same address downloads in the first test, where the CA file is set, so the certificate is
  // what makes the difference here.
  auto r = download_installer(server->url("/installer.exe"), folder, "x.exe", system_store, {});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(files().empty());
}

TEST_F(Download, CancelEndsTheTransferAndRemovesThePart) {
  DownloadProgress p;
  // Returning false from the progress callback is how a caller cancels; the error text below tells
  // this apart from a broken transfer.
  p.on_chunk = [](long long, double) { return false; };  // the window went away
  auto r = download_installer(server->url("/installer.exe"), folder, "x.exe", opt, p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "下载已取消");
  EXPECT_TRUE(files().empty());
}

TEST_F(Download, NamesThatLeaveTheFolderAreRefused) {
  auto r = download_installer(server->url("/installer.exe"), folder, "../escape.exe", opt, {});
  EXPECT_FALSE(r.ok);
  // The name would resolve to a place beside the test's folder, where files() does not look, so
  // the parent is checked directly.
  EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.exe"));
}

}  // namespace
