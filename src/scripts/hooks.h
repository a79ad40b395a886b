// What an adapter supplies to the shared reply core: reading its chat,
// sending into it and transferring. The rest of a platform's difference is
// data in its PlatformProfile.
#pragma once

#include <string>
#include <vector>

namespace lq::scripts {

class PlatformHooks {
 public:
  virtual ~PlatformHooks() = default;

  // The conversation as a talk history, oldest first (a fresh list each call).
  virtual std::vector<std::string> read_talk_history() = 0;

  // Called once before a reply goes out (a web console finds its send box).
  virtual void prepare_send() {}
  // One reply text, without role prefix; the adapter types it into its chat.
  virtual void send_text(const std::string& msg) = 0;
  // One text piece of a reply with file tags (a client that closes its
  // input after a plain text keeps it open between the pieces).
  virtual void send_text_piece(const std::string& msg) { send_text(msg); }
  // A picture, video or other file at a local path (or, for pictures, an
  // address); the adapter checks the file and reports what it cannot send.
  // True when the file went out to the buyer.
  virtual bool send_img(const std::string& path) = 0;
  virtual bool send_video(const std::string& path) = 0;
  virtual bool send_file(const std::string& /*path*/) { return false; }
  // Hands the conversation to a human agent or group ("组：..." / "人：...");
  // true when it was handed over.
  virtual bool trans_to(const std::string& target, const std::string& emo) = 0;
  // The customer name a chat record gives the buyer read as `gust_name`.
  virtual std::string record_customer_name(const std::string& gust_name) { return gust_name; }
};

}  // namespace lq::scripts
