// The files a reply may send and the rewrite request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "scripts/sending.h"

namespace lq::scripts {
namespace {

namespace fs = std::filesystem;

// Checks which files a reply may send and the text that asks for a rewrite. FileTagPolicy is built
// from the rules' pictures, the quoted knowledge and the media folder, then asked about one path
// at a time. The fixture gives each test a real directory tree, which the symlink case needs, and
// removes it afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/scripts_send_XXXXXX";
    dir_ = fs::path(mkdtemp(tmpl));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string touch(const std::string& name) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }
  fs::path dir_;
};

using PolicyTest = TempDir;

TEST_F(PolicyTest, OnlySellerNamedFilesAreSent) {
  const std::string rule_pic = touch("rules/p.png");
  const std::string media_pic = touch("media/sub/v.mp4");
  const std::string quoted_pic = touch("kb/q.png");
  const std::string secret = touch("home/.ssh/id.png");
  // The name begins with media, so a plain string prefix test would wrongly accept paths in it.
  fs::create_directories(dir_ / "media2");
  nlohmann::ordered_json rules = nlohmann::ordered_json::array(
      {nlohmann::ordered_json{{"key_words", "a"}, {"img_path", rule_pic}}, nlohmann::ordered_json{{"img_path", ""}}});
  FileTagPolicy policy(rules, "视频教程在<文件>" + quoted_pic + "</文件>", dir_ / "media");
  EXPECT_TRUE(policy.allows(rule_pic));
  EXPECT_TRUE(policy.allows((dir_ / "rules" / ".." / "rules" / "p.png").string()));
  EXPECT_TRUE(policy.allows(media_pic));
  EXPECT_TRUE(policy.allows(quoted_pic));
  EXPECT_FALSE(policy.allows(secret));
  // The path starts under media but .. leads out again, so it must be resolved before it is
  // compared.
  EXPECT_FALSE(policy.allows((dir_ / "media" / ".." / "home" / ".ssh" / "id.png").string()));
  EXPECT_FALSE(policy.allows((dir_ / "media2" / "x.png").string()));
  EXPECT_FALSE(policy.allows((dir_ / "kb").string()));  // part of a quoted path only
  EXPECT_FALSE(policy.allows(""));
  // a symlink under the media folder that leads out of it
  fs::create_symlink(secret, dir_ / "media" / "link.png");
  EXPECT_FALSE(policy.allows((dir_ / "media" / "link.png").string()));
  // A default policy names no source, so even the rule's picture is refused.
  EXPECT_FALSE(FileTagPolicy().allows(rule_pic));
}

TEST(RewriteRequest, Text) {
  EXPECT_EQ(rewrite_request_text({"客户：在吗", "你：在的"}, "在的"),
            "聊天记录：\n客户：在吗\n你：在的\n\n即将发送的重复消息：\n在的");
}

}  // namespace
}  // namespace lq::scripts
