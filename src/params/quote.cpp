// Product-information quoting, picture recognition and the wrappers over the
// service client that add the signed-in user's credentials; the two writes of
// entries check what the service holds when their request got no answer, and
// stay unconfirmed until it shows them.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "params/detail.h"
#include "params/params.h"
#include "params/user_record.h"
#include "requset_data/req.h"

namespace lq::params {

using detail::as_text;
using detail::is_code;
using detail::is_false;

namespace {

bool is_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += is_lead(c);
  return n;
}

// The first `keep` code points of s.
std::string first_code_points(const std::string& s, size_t keep) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (is_lead(static_cast<unsigned char>(s[i]))) {
      if (seen == keep) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

const ojson* titles_of(const ojson& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("format_titles");
  if (it == entry.end() || !it->is_array() || it->empty()) return nullptr;
  return &*it;
}

std::string info_of(const ojson& entry) {
  auto it = entry.find("info");
  return it == entry.end() ? "" : as_text(*it);
}

// Where each title stands in one snapshot of the product-information list.
// Built once per snapshot (saving the list publishes a new one), so a reply
// looks its products up instead of walking every entry for each of them.
struct TitleIndex {
  std::shared_ptr<const ojson> snapshot;   // kept alive: its address is the key
  std::vector<size_t> general;             // entries whose first title is "*"
  std::unordered_map<std::string, std::vector<size_t>> by_title;  // ascending positions
};

std::shared_ptr<const TitleIndex> index_of(const std::shared_ptr<const ojson>& links) {
  static std::mutex mu;
  static std::shared_ptr<const TitleIndex> cached;
  {
    std::lock_guard lk(mu);
    if (cached && cached->snapshot == links) return cached;
  }
  auto index = std::make_shared<TitleIndex>();
  index->snapshot = links;
  for (size_t pos = 0; pos < links->size(); ++pos) {
    const ojson* titles = titles_of((*links)[pos]);
    if (!titles) continue;
    if ((*titles)[0] == "*") index->general.push_back(pos);
    std::set<std::string> seen;  // a title named twice in one entry counts once
    for (const ojson& title : *titles)
      if (title.is_string() && seen.insert(title.get<std::string>()).second)
        index->by_title[title.get<std::string>()].push_back(pos);
  }
  std::lock_guard lk(mu);
  cached = index;
  return index;
}

}  // namespace

ojson Params::get_quote_links_info(const Texts& watching_links) {
  auto links = links_info.get();  // one snapshot for the whole pass
  const long limit = links_info_quote_limit.load();
  ojson quoted = ojson::array();
  if (!links->is_array()) return quoted;
  std::set<size_t> used;
  long total = 0;

  auto cut_last = [&] {
    long excess = total - limit;
    ojson& last = quoted.back();
    std::string text = info_of(last);
    size_t n = code_points(text);
    size_t drop = static_cast<size_t>(excess) + 1;
    last["info"] = n <= drop ? std::string() : first_code_points(text, n - drop);
  };

  // Entries without titles describe nothing and are left out.
  const auto index = index_of(links);
  for (size_t pos : index->general) {
    const ojson& entry = (*links)[pos];
    used.insert(pos);
    ojson copy = entry;
    copy["from_title"] = "店铺总体信息";
    total += static_cast<long>(code_points(info_of(entry)));
    quoted.push_back(std::move(copy));
    if (total > limit) {
      logger->info("商品信息库想要引用的文字数量超出了限制：" + std::to_string(limit) +
                   "字，截断于总体信息*中间");
      cut_last();
      return quoted;
    }
  }

  for (auto t = watching_links.rbegin(); t != watching_links.rend(); ++t) {
    auto hit = index->by_title.find(*t);
    if (hit == index->by_title.end()) continue;
    for (size_t pos : hit->second) {
      if (used.count(pos)) continue;
      const ojson& entry = (*links)[pos];
      used.insert(pos);
      ojson copy = entry;
      copy["from_title"] = *t;
      total += static_cast<long>(code_points(info_of(entry)));
      quoted.push_back(std::move(copy));
      if (total > limit) {
        std::string names;
        for (const ojson& q : quoted) {
          if (!names.empty()) names += "、";
          names += as_text(q["from_title"]);
        }
        logger->info("商品信息库想要引用的文字数量超出了限制：" + std::to_string(limit) +
                     "字，已引用商品：" + names + "的信息，截断于商品：" + *t + "的信息中间");
        cut_last();
        return quoted;
      }
    }
  }
  return quoted;
}

ojson Params::recongnize(const std::string& img_base64, const std::string& img_url) {
  const std::string& key = img_url.empty() ? img_base64 : img_url;
  // The customer database only spares a picture's second recognition: where
  // it cannot be read or written (a full disc, a damaged file), the picture
  // is described all the same and the seller told once, until it works again.
  auto local = [this](const std::function<void()>& step) {
    try {
      step();
      recognitions_unsaved_ = false;
    } catch (const std::exception& e) {
      if (!recognitions_unsaved_.exchange(true))
        logger->warning(std::string("图片识别结果无法在本地保存或读取（") + e.what() +
                        "），图片照常识别，接待继续进行");
    }
  };
  if (records_.check_img_recognized) {
    std::optional<std::string> known;
    local([&] { known = records_.check_img_recognized(key); });
    if (known && !known->empty())
      return {{"code", 1}, {"msg", "已保存的图片内容"}, {"img_content", *known}};
  }
  ojson r = service_->recongnize(local_account.get(), token.get(), img_base64, img_url);
  if (is_code(r, 1) && records_.save_img_recognize_res)
    local([&] { records_.save_img_recognize_res(key, as_text(r.value("img_content", ojson("")))); });
  return r;
}

namespace {

using requset_data::Delivery;
using requset_data::DeliveryNote;

constexpr const char* kLinksUnconfirmed =
    "服务器未及时回应，未能确认商品信息是否已保存。请稍后重新打开商品信息库查看";
constexpr const char* kDatasetUnconfirmed =
    "服务器未及时回应，未能确认知识库是否已创建。请稍后重新登录查看，再决定是否重新创建";
constexpr const char* kEntriesUnconfirmed =
    "服务器未及时回应，未能确认知识是否已添加。请稍后重新打开知识库窗口查看";
// Entries read a page at a time when checking what a knowledge base holds.
constexpr int kReadBackPage = 999;

// Whether `library` shows a save of the entry `index`: added or changed to
// the titles and text sent, or gone after a deletion.
bool library_shows(const ojson& library, const ojson& index, const ojson& format_titles,
                   const std::string& info, const std::string& operat) {
  const ojson* found = nullptr;
  if (library.is_array())
    for (const auto& e : library)
      if (e.is_object() && e.contains("index") && e["index"] == index) found = &e;
  if (operat == "delete") return !found;
  return found && detail::same_json(found->value("format_titles", ojson()), format_titles) &&
         as_text(found->value("info", ojson(""))) == info;
}

}  // namespace

ojson Params::save_links_info(const ojson& index, const ojson& format_titles,
                              const std::string& info, const std::string& operat) {
  if (!logined)
    return {{"code", -1}, {"msg", "商品信息库云端存储和同步，请先登录后操作"}};
  DeliveryNote note;
  ojson r = service_->save_links_info(local_account.get(), token.get(), index, format_titles, info,
                                      operat);
  if (is_code(r, 1) || note.last() != Delivery::unknown) return r;
  // Sent, but no answer: the library the service holds tells.
  ojson record = stored_user_record();
  if (!record.is_object()) return detail::unconfirmed(kLinksUnconfirmed);
  if (library_shows(record.value("links_info", ojson::array()), index, format_titles, info, operat))
    return {{"code", 1}, {"msg", "成功"}};
  // Not there (yet): it may still arrive.
  return detail::unconfirmed(kLinksUnconfirmed);
}

namespace {
ojson not_signed_in() { return {{"code", -1}, {"msg", "请先登录"}}; }

// The knowledge base named `name` that the account's record lists and
// `held` (what Params holds) does not: one the service made since.
const ojson* new_dataset_named(const ojson& record, const std::string& name, const ojson& held) {
  auto holds = [&](const ojson& d) {
    if (held.is_array())
      for (const ojson& h : held)
        if (h.is_object() && h.value("dataset_id", ojson()) == d.value("dataset_id", ojson())) return true;
    return false;
  };
  auto listed = record.find("datasets");
  if (listed == record.end() || !listed->is_array()) return nullptr;
  const ojson* made = nullptr;
  for (const ojson& d : *listed)
    if (d.is_object() && as_text(d.value("dataset_name", ojson(""))) == name && !holds(d)) made = &d;
  return made;
}
}  // namespace

ojson Params::creat_dataset(const std::string& dataset_name, const std::string& model,
                            const std::string& prompt, const std::string& system_prompt,
                            const std::string& dataset_prompt) {
  if (!logined) return not_signed_in();
  DeliveryNote note;
  ojson r = service_->creat_dataset(local_account.get(), dataset_name, token.get(), model, prompt,
                                    system_prompt, dataset_prompt);
  if (!is_code(r, 1) && note.last() == Delivery::unknown) {
    // Sent, but no answer: the account's record tells whether the service
    // made it (a knowledge base of that name this program does not hold).
    const ojson record = stored_user_record();
    const ojson* made = record.is_object() ? new_dataset_named(record, dataset_name, *datasets.get()) : nullptr;
    if (!made) return detail::unconfirmed(kDatasetUnconfirmed);
    r = {{"code", 1}, {"msg", "创建成功"}, {"user_dataset", *made}};
  }
  if (!r.is_object()) return {{"code", -1}, {"msg", "创建失败，请检查网络"}};
  auto rec = r.find("user_dataset");
  if (!is_code(r, 1) || rec == r.end() || !rec->is_object()) return r;
  // Under the save lock, so that no save in flight commits a list from
  // before the new record over it.
  std::lock_guard save(save_mu_);
  datasets.update([&](ojson& list) {
    if (!list.is_array()) list = ojson::array();
    list.push_back(*rec);
  });
  // The service's list holds it now: what Params holds agrees with it.
  if (base_) {
    ojson& held = base_->lists["datasets"];
    if (!held.is_array()) held = ojson::array();
    held.push_back(*rec);
  }
  return r;
}

ojson Params::delete_dataset(const std::string& dataset_id, const std::string& app_id,
                             const std::string& collection_id) {
  if (!logined) return not_signed_in();
  ojson r = service_->delete_dataset(local_account.get(), dataset_id, token.get(), app_id, collection_id);
  if (is_code(r, 1)) {
    // The service's list no longer holds it.
    std::lock_guard save(save_mu_);
    if (base_ && base_->lists["datasets"].is_array()) {
      ojson kept = ojson::array();
      for (const ojson& d : base_->lists["datasets"])
        if (!(d.is_object() && d.value("dataset_id", ojson()) == ojson(dataset_id))) kept.push_back(d);
      base_->lists["datasets"] = std::move(kept);
    }
  }
  return r;
}

ojson Params::set_app(const std::string& app_id, const std::string& model,
                      const std::string& dataset_prompt, const std::string& system_prompt) {
  if (!logined) return not_signed_in();
  return service_->set_app(local_account.get(), token.get(), app_id, model, dataset_prompt,
                           system_prompt);
}

std::string Params::get_invited_detail() {
  if (!logined) return "请先登录";
  ojson r = service_->get_invited_detail(local_account.get(), token.get());
  if (!r.is_array() || r.empty()) return "请先登录";
  invited_detail.set(r);
  return "读取成功";
}

void Params::get_fast_token() {
  ojson r = service_->get_fast_token(local_account.get(), saved_password.get());
  fast_token.set(is_false(r) ? "" : as_text(r));
}

ojson Params::get_datas_from_collection(const std::string& collection_id, int page_num,
                                        int page_size, const std::string& search_text) {
  return service_->get_data_from_collection(general_apikey.get(), collection_id, page_num,
                                            page_size, search_text);
}

ojson Params::change_dataset_data(const std::string& data_id, const std::string& q,
                                  const std::string& a) {
  return service_->change_dataset_data(general_apikey.get(), data_id, q, a);
}

ojson Params::delete_dataset_data(const std::string& data_id) {
  return service_->delete_dataset_data(general_apikey.get(), data_id);
}

namespace {

using EntryKey = std::pair<std::string, std::string>;

// An entry's question and answer, trimmed of white space.
EntryKey key_of(const ojson& e) {
  if (!e.is_object()) return {};
  return {lq::text::strip_unicode_space(as_text(e.value("q", ojson("")))),
          lq::text::strip_unicode_space(as_text(e.value("a", ojson(""))))};
}

}  // namespace

void EntryBaseline::note_stored(const ojson& qa_datas) {
  if (!qa_datas.is_array()) return;
  for (const auto& e : qa_datas) ++stored[key_of(e)];
}

ojson Params::add_qa_datas(const std::string& collection_id, const ojson& qa_datas, EntryBaseline* baseline) {
  DeliveryNote note;
  ojson r = service_->add_qa_datas(general_apikey.get(), collection_id, qa_datas);
  if (is_code(r, 1)) {
    if (baseline) baseline->note_stored(qa_datas);
    return r;
  }
  if (note.last() != Delivery::unknown) return r;
  // Sent, but no answer: what is known only once new entries hold them.
  if (!baseline) return detail::unconfirmed(kEntriesUnconfirmed);
  auto held = held_entries(collection_id, qa_datas, *baseline);
  if (!held) return detail::unconfirmed(kEntriesUnconfirmed);
  const auto count = std::count(held->begin(), held->end(), true);
  if (count == static_cast<long>(held->size()))
    return {{"code", 1}, {"msg", "成功"}, {"insert_len", count}};
  ojson out = detail::unconfirmed(kEntriesUnconfirmed);
  if (count > 0) out["held"] = *held;
  return out;
}

namespace {

// Reads every entry that `search` finds, a page at a time, handing each to
// `each`; false when a page cannot be read.
template <class Each>
bool read_entries(Service& service, const std::string& key, const std::string& collection_id,
                  const std::string& search, Each&& each) {
  long long seen = 0;
  for (int page = 1;; ++page) {
    ojson r = service.get_data_from_collection(key, collection_id, page, kReadBackPage, search);
    if (!r.is_object() || !r.contains("data") || !r["data"].is_array()) return false;
    const ojson& entries = r["data"];
    for (const auto& e : entries) each(e);
    seen += static_cast<long long>(entries.size());
    const ojson total = r.value("total", ojson());
    if (entries.empty() || (total.is_number() && seen >= total.get<long long>())) return true;
  }
}

std::string id_of(const ojson& e) { return e.is_object() ? as_text(e.value("_id", ojson(""))) : std::string(); }

}  // namespace

std::optional<EntryBaseline> Params::entry_baseline(const std::string& collection_id, const std::string& search) {
  EntryBaseline b;
  b.search = search;
  if (!read_entries(*service_, general_apikey.get(), collection_id, search,
                    [&](const ojson& e) { b.ids.insert(id_of(e)); }))
    return std::nullopt;
  return b;
}

std::optional<std::vector<bool>> Params::held_entries(const std::string& collection_id, const ojson& qa_datas,
                                                      EntryBaseline& baseline) {
  std::vector<bool> held(qa_datas.is_array() ? qa_datas.size() : 0, false);
  std::map<EntryKey, std::vector<size_t>> wanted;  // the positions of each question and answer
  for (size_t i = 0; i < held.size(); ++i) wanted[key_of(qa_datas[i])].push_back(i);
  // New entries per question and answer: not there when the baseline was
  // taken (an entry without an id cannot be told new).
  std::map<EntryKey, long> fresh;
  if (!read_entries(*service_, general_apikey.get(), collection_id, baseline.search, [&](const ojson& e) {
        const std::string id = id_of(e);
        if (id.empty() || baseline.ids.count(id)) return;
        auto k = key_of(e);
        if (wanted.count(k)) ++fresh[k];
      }))
    return std::nullopt;
  // Each new entry holds one row, those that additions noted before took
  // their own first.
  for (const auto& [k, positions] : wanted) {
    long unclaimed = fresh[k] - baseline.stored[k];
    for (size_t i : positions) {
      if (unclaimed <= 0) break;
      held[i] = true;
      --unclaimed;
      ++baseline.stored[k];
    }
  }
  return held;
}

ojson Params::get_training_data_len(const std::string& collection_id) {
  return service_->get_training_data_len(local_account.get(), token.get(), collection_id);
}

}  // namespace lq::params
