// Settings string, nickname list and credentials file.
#include <sys/stat.h>

#include "helpers.h"
#include "params/protect.h"

namespace params_test {
namespace {

using lq::Params;
using Texts = std::vector<std::string>;

// Tests here move settings through one comma-separated string: generate_settings_string() writes
// the fields into settings_string, and read_from_local_db_and_cloud() parses that string back into
// the fields. Most cases set settings_string by hand and look at what one read assigns. The read
// goes field by field from left to right, so a bad or missing field decides how much of the rest
// is applied.
class SettingsString : public TempHome {};

TEST_F(SettingsString, RoundTripRestoresEveryFieldAndAlwaysHas26Fields) {
  auto svc = std::make_shared<FakeService>();
  auto a = make_params(svc);
  a->local_account.set("13800000000");
  a->saved_password.set(Params::hash_str("pw"));
  a->selected_platforms.set({"千牛", "拼多多"});
  a->pdd_name.set("小王,小李");  // ASCII comma typed by the user
  a->open_emo = true;
  a->card_wait = 7;
  a->stop_key.set("停,止");
  a->notice_number.set("13900000000");
  a->check_wait = 4;
  a->wechat_reply_all_group = true;
  a->wechat_reply_groups.set({"群@一", "群,二"});
  a->wechat_reply_only_at = true;
  a->wechat_my_name_in_group.set({"我"});
  a->wechat_reply_single = true;
  a->wechat_exclude.set({"老板"});
  a->wait_check = true;
  a->accept_seller_msg.set("稍等,马上来");
  a->qianniu_keep_check = true;
  a->open_img_recongnize = false;
  a->add_hello_if_not_gust_question = false;
  a->use_pdd_web = false;
  a->allow_change_address = true;
  a->refuse_change_address = true;
  a->use_doudian_web = false;
  a->auto_refresh = true;
  a->recongnize_img_count = 5;
  a->generate_settings_string();
  std::string s = a->settings_string.get();

  // Commas and "@" inside values never add fields; field 1 is the digest.
  size_t commas = std::count(s.begin(), s.end(), ',');
  EXPECT_EQ(commas, 25u) << s;
  // Values are joined by ASCII commas and list items by "@", so an ASCII comma typed inside a
  // value is written as the full-width "，". That keeps "小王,小李" in field 3 as one field.
  EXPECT_EQ(s.rfind("13800000000," + Params::hash_str("pw") + ",千牛@拼多多,小王，小李,True,7,停，止,", 0), 0u) << s;
  // An "@" inside a list item becomes "＠" for the same reason, leaving the plain "@" between the
  // two groups as the only separator. Reading does not turn it back, so the group comes out as
  // "群＠一".
  EXPECT_NE(s.find("群＠一@群，二"), std::string::npos) << s;

  auto b = make_params(svc);
  b->saved_username.set("keep");
  b->saved_password.set("keep-digest");
  // The string carries the account and digest of a in fields 0 and 1, while b holds different
  // ones, so the next checks show that a read skips both.
  b->settings_string.set(s);
  b->read_from_local_db_and_cloud();
  EXPECT_EQ(b->saved_username.get(), "keep");        // never from the service
  EXPECT_EQ(b->saved_password.get(), "keep-digest");
  EXPECT_EQ(b->selected_platforms.get(), (Texts{"千牛", "拼多多"}));
  EXPECT_EQ(b->pdd_name.get(), "小王，小李");
  // With no nicknames from default_datasets, the list is split out of field 3 at the full-width
  // comma.
  EXPECT_EQ(b->mynames.get(), (Texts{"小王", "小李"}));
  EXPECT_TRUE(b->open_emo);
  EXPECT_EQ(b->card_wait, 7);
  EXPECT_EQ(b->stop_key.get(), "停，止");
  EXPECT_EQ(b->notice_number.get(), "13900000000");
  EXPECT_EQ(b->check_wait, 4);
  EXPECT_TRUE(b->wechat_reply_all_group);
  EXPECT_EQ(b->wechat_reply_groups.get(), (Texts{"群＠一", "群，二"}));
  EXPECT_TRUE(b->wechat_reply_only_at);
  EXPECT_EQ(b->wechat_my_name_in_group.get(), Texts{"我"});
  EXPECT_TRUE(b->wechat_reply_single);
  EXPECT_EQ(b->wechat_exclude.get(), Texts{"老板"});
  EXPECT_TRUE(b->wait_check);
  EXPECT_EQ(b->accept_seller_msg.get(), "稍等，马上来");
  EXPECT_TRUE(b->qianniu_keep_check);
  EXPECT_FALSE(b->open_img_recongnize);
  EXPECT_FALSE(b->add_hello_if_not_gust_question);
  EXPECT_FALSE(b->use_pdd_web);
  EXPECT_TRUE(b->allow_change_address);
  EXPECT_TRUE(b->refuse_change_address);
  EXPECT_FALSE(b->use_doudian_web);
  EXPECT_TRUE(b->auto_refresh);
  EXPECT_EQ(b->refresh_interval, 3600);  // follows auto_refresh
  EXPECT_EQ(b->recongnize_img_count, 5);

  // With the switch off, the web consoles are in effect never reloaded.
  a->auto_refresh = false;
  a->generate_settings_string();
  // Only the auto_refresh flag travels in the 26 fields; refresh_interval is derived from it on
  // reading. b still holds 3600 from the first read, so this read must replace the value in both
  // directions.
  b->settings_string.set(a->settings_string.get());
  b->read_from_local_db_and_cloud();
  EXPECT_FALSE(b->auto_refresh);
  EXPECT_EQ(b->refresh_interval, 15552000);
}

// Pins the position and default of each field. Counting from 0, open_emo is field 4, card_wait 5
// is field 5, check_wait 1 is field 8, the waiting reply is field 16 and recongnize_img_count 3 is
// field 25. Inserting or reordering a field would shift strings the service already holds.
TEST_F(SettingsString, DefaultsBuildTheKnownString) {
  auto p = make_params(std::make_shared<FakeService>());
  p->local_account.set("u");
  p->generate_settings_string();
  EXPECT_EQ(p->settings_string.get(),
            "u,,,,False,5,,,1,False,,False,,False,,False,请稍等人工回复,False,True,True,True,"
            "False,False,True,False,3");
}

struct RepairCase {
  const char* name;
  std::string in;
  std::string out;
};

// Fields 5 to 25 with their leading comma, so the text put in front of it must end with field 4,
// the truth value.
std::string tail22() {
  return ",5,,,1,False,,False,,False,,False,请稍等人工回复,False,True,True,True,False,False,True,"
         "False,3";
}

// check_setting_string() mends strings whose nickname field holds raw ASCII commas. It looks past
// field 2 for the first field that is wholly "true" or "false" in either case, takes that as field
// 4, and joins what lies between with "，". In "u,d,千牛,小王,小李,False" the truth value sits at 5, so
// pieces 3 and 4 become one. Without a truth value the string comes back unchanged.
TEST(SettingsRepair, Table) {
  const std::vector<RepairCase> cases = {
      {"no commas in field 3", "u,d,千牛,小王,True" + tail22(), "u,d,千牛,小王,True" + tail22()},
      {"empty field 3", "u,d,千牛,,false" + tail22(), "u,d,千牛,,false" + tail22()},
      {"two names with an ASCII comma", "u,d,千牛,小王,小李,False" + tail22(),
       "u,d,千牛,小王，小李,False" + tail22()},
      {"three names, capital TRUE", "u,d,,a,b,c,TRUE" + tail22(), "u,d,,a，b，c,TRUE" + tail22()},
      {"nickname containing true", "u,d,千牛,trueman,小李,False" + tail22(),
       "u,d,千牛,trueman，小李,False" + tail22()},
      {"nickname that is a truth value prefix", "u,d,千牛,Falsetto,小李,True" + tail22(),
       "u,d,千牛,Falsetto，小李,True" + tail22()},
      {"truth value in field 2 is not field 3's end", "u,d,true,a,b,False" + tail22(),
       "u,d,true,a，b,False" + tail22()},
      {"no truth value at all", "u,d,p,a,b,c", "u,d,p,a,b,c"},
      {"too few fields", "u,d,p", "u,d,p"},
      {"credentials line", "13800000000,abcdef", "13800000000,abcdef"},
  };
  for (auto& c : cases) EXPECT_EQ(Params::check_setting_string(c.in), c.out) << c.name;
}

// A nickname that is itself "true" ends field 3 there: the rest shifts and
// the reading stops at the first field that does not convert.
TEST_F(SettingsString, NicknameThatIsATruthValueShiftsTheRest) {
  auto p = make_params(std::make_shared<FakeService>());
  // Not the default of 1, so a read that got as far as check_wait would show.
  p->check_wait = 9;
  p->settings_string.set("u,,千牛,小王,true,False,5,,,1,False,,False,,False,,False,x,False,True,"
                         "True,True,False,False,True,False,3");
  p->read_from_local_db_and_cloud();
  EXPECT_EQ(p->pdd_name.get(), "小王");
  EXPECT_TRUE(p->open_emo);
  // The 5 is the default, not the "5" in the string, which has slipped to field 6.
  EXPECT_EQ(p->card_wait, 5);  // field 5 "False" is no integer: stop
  EXPECT_EQ(p->check_wait, 9);
}

TEST_F(SettingsString, ShortAndMalformedStringsAssignWhatTheyCan) {
  auto p = make_params(std::make_shared<FakeService>());
  p->check_wait = 9;
  p->use_pdd_web = true;
  // 8 fields: 2..7 assigned, the rest untouched.
  p->settings_string.set("u,,微信,名,TRUE,8,k,139");
  p->read_from_local_db_and_cloud();
  EXPECT_EQ(p->selected_platforms.get(), Texts{"微信"});
  EXPECT_TRUE(p->open_emo);
  EXPECT_EQ(p->card_wait, 8);
  EXPECT_EQ(p->notice_number.get(), "139");
  EXPECT_EQ(p->check_wait, 9);

  // 7 fields: nothing of 2..25.
  auto q = make_params(std::make_shared<FakeService>());
  // The platform and "TRUE" are valid here, yet a string without field 7 is ignored as a whole
  // from field 2 on.
  q->settings_string.set("u,,微信,名,TRUE,8,k");
  q->read_from_local_db_and_cloud();
  EXPECT_TRUE(q->selected_platforms.get().empty());
  EXPECT_FALSE(q->open_emo);

  // Field 8 "2.5" ends the reading after field 7; field 4 "yes" is false.
  auto r = make_params(std::make_shared<FakeService>());
  // Starts as true so that the false below can only come from reading "yes".
  r->open_emo = true;
  r->settings_string.set("u,,,名,yes,6,,n,2.5,1,g");
  r->read_from_local_db_and_cloud();
  EXPECT_FALSE(r->open_emo);
  EXPECT_EQ(r->card_wait, 6);
  EXPECT_EQ(r->notice_number.get(), "n");
  // This is the default again; the "1" in the string is field 9 and is not reached, which also
  // leaves wechat_reply_all_group false.
  EXPECT_EQ(r->check_wait, 1);
  EXPECT_FALSE(r->wechat_reply_all_group);

  // An empty platform field is no platform at all.
  auto e = make_params(std::make_shared<FakeService>());
  e->settings_string.set("u,,,名,False,5,,,1");
  e->read_from_local_db_and_cloud();
  EXPECT_TRUE(e->selected_platforms.get().empty());
}

TEST_F(SettingsString, NicknamesFromDefaultKnowledgeBasesWinAndStayStable) {
  auto p = make_params(std::make_shared<FakeService>());
  p->default_datasets.set(ojson::parse(R"([{"nick_name":"未指定时使用"},
      {"nick_name":"店一","x":1},{"nick_name":"店二"}])"));
  p->settings_string.set("u,,,别的,False,5,,,1");
  p->read_from_local_db_and_cloud();
  // The "未指定时使用" entry is the fallback for unnamed shops and gives no nickname, so three entries
  // yield two names. They also replace "别的" from field 3.
  EXPECT_EQ(p->mynames.get(), (Texts{"店一", "店二"}));
  EXPECT_EQ(p->pdd_name.get(), "店一，店二");
  // The first read rewrote pdd_name, so a second one must rebuild the list rather than append to
  // it.
  p->read_from_local_db_and_cloud();
  EXPECT_EQ(p->mynames.get(), (Texts{"店一", "店二"}));

  struct Case {
    std::string pdd;
    Texts names;
  };
  // Either comma separates names, empty pieces are dropped, and an empty text gives an empty list,
  // not one empty name.
  for (const Case& c : std::vector<Case>{{"甲，，乙", {"甲", "乙"}},
                                         {"甲,乙", {"甲", "乙"}},
                                         {"甲", {"甲"}},
                                         {"", {}}}) {
    auto q = make_params(std::make_shared<FakeService>());
    q->pdd_name.set(c.pdd);
    q->generate_mynames();
    EXPECT_EQ(q->mynames.get(), c.names) << c.pdd;
  }
}

// The credentials file is a single line: the account, a comma, then the password digest sealed
// with the key from the protector's key file.
class Credentials : public TempHome {};

TEST_F(Credentials, FileRoundTripIsProtectedAndPrivate) {
  auto p = make_params(std::make_shared<FakeService>());
  std::string digest = Params::hash_str("secret");
  p->local_account.set("13800000000");
  p->saved_password.set(digest);
  p->save_local_data();

  std::string line = read_file(p->file_path);
  EXPECT_EQ(line.rfind("13800000000,", 0), 0u);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find(digest), std::string::npos);  // never in the clear
  // A SHA-256 digest is 64 hex digits, so the sealed text must be longer than the digest it holds.
  EXPECT_GT(line.size(), std::string("13800000000,").size() + 64);
  struct stat st{};
  ASSERT_EQ(::stat(p->file_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key file opens the sealed digest, so it needs the same owner-only mode as the credentials.
  ASSERT_EQ(::stat(p->protector().key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next start reads it back.
  auto q = make_params(std::make_shared<FakeService>());
  // The order matters: check_first_launch() loads the file into local_settings, and the read then
  // splits that line and unseals the digest.
  q->check_first_launch();
  q->read_from_local_db_and_cloud();
  EXPECT_EQ(q->saved_username.get(), "13800000000");
  EXPECT_EQ(q->saved_password.get(), digest);
}

TEST_F(Credentials, PlainDigestIsAcceptedAndForeignDataIsNot) {
  std::string digest = Params::hash_str("pw");
  {
    auto p = make_params(std::make_shared<FakeService>());
    // A line with an unsealed digest still loads, and its trailing newline must not end up in the
    // digest.
    p->local_settings.set({"13800000000," + digest + "\n"});
    p->read_from_local_db_and_cloud();
    EXPECT_EQ(p->saved_username.get(), "13800000000");
    EXPECT_EQ(p->saved_password.get(), digest);
  }
  {
    // Protected with another key: the digest stays empty.
    lq::params::Protector other(root / "other.key");
    auto p = make_params(std::make_shared<FakeService>());
    p->local_settings.set({"13800000000," + other.protect(digest)});
    p->read_from_local_db_and_cloud();
    // The account is stored in the clear, so it survives even when the digest cannot be opened.
    EXPECT_EQ(p->saved_username.get(), "13800000000");
    EXPECT_EQ(p->saved_password.get(), "");
  }
  {
    auto p = make_params(std::make_shared<FakeService>());
    // A line without a comma has no digest part, and then the account is not taken either.
    p->local_settings.set({"13800000000"});
    p->read_from_local_db_and_cloud();
    EXPECT_EQ(p->saved_username.get(), "");
    EXPECT_EQ(p->saved_password.get(), "");
  }
}

TEST_F(Credentials, FirstLaunchCreatesFoldersAndAnEmptyFileOnce) {
  auto p = make_params(std::make_shared<FakeService>());
  p->check_first_launch();
  EXPECT_TRUE(fs::is_directory(p->folder_path));
  EXPECT_TRUE(fs::is_directory(p->log_folder_path));
  EXPECT_TRUE(fs::is_directory(p->temp_img_path));
  ASSERT_TRUE(fs::exists(p->file_path));
  EXPECT_EQ(fs::file_size(p->file_path), 0u);
  EXPECT_TRUE(p->local_settings.get().empty());
  EXPECT_FALSE(fs::exists(p->db_folder_path));

  // With the file present nothing is created again.
  fs::remove_all(p->temp_img_path);
  auto q = make_params(std::make_shared<FakeService>());
  // The credentials file itself marks an earlier launch: while it exists, a removed folder stays
  // missing.
  q->check_first_launch();
  EXPECT_FALSE(fs::exists(q->temp_img_path));
}

// The digest is kept and compared as text, so a change of letter case or encoding would stop
// stored credentials from matching.
TEST(HashStr, Sha256LowerHex) {
  EXPECT_EQ(Params::hash_str(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Params::hash_str("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace params_test
