// Internal helpers of the params module.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "params/service.h"

namespace lq::requset_data {
class LocalRequest;
}

namespace lq::params::detail {

std::string as_text(const ojson& v);         // text as is, null as "", else its JSON
bool is_code(const ojson& r, int code);      // r is an object whose numeric code equals `code`
bool is_false(const ojson& r);               // null, false, {} or ""
std::string strip(const std::string& s);     // white space removed at both ends
// Whether two values are the same JSON: members compared by name whatever
// their order, items in order, numbers by value.
bool same_json(const ojson& a, const ojson& b);
// The result of a write whose outcome is not known (kUnconfirmed).
ojson unconfirmed(const std::string& msg);
ojson default_paths();                       // the desktop clients' child-index paths

std::shared_ptr<lq::requset_data::LocalRequest> make_local_request();
std::shared_ptr<Service> service_over(std::shared_ptr<lq::requset_data::LocalRequest> request);
Records default_records();
std::string device_id();  // this machine's device id

}  // namespace lq::params::detail
