// What the owner does from the web view besides reading: block or permit a caller (the
// lists and the semantics of tarvolinctl block/permit/unblock, with the lists' own locking
// and backups), edit the block and permit lists and the screening rules, delete a message
// to the trash and restore it, and read the call statistics. Every handler is called after
// the request was authorized.
#pragma once

#include <httplib.h>

#include "web/call_list.h"

namespace tarvolin {

class CallActions {
 public:
  explicit CallActions(CallList& calls) : calls_(calls) {}

  // POST /api/calls/<id>/delete and /restore.
  void DeleteMessage(const httplib::Request& req, httplib::Response& res, bool restore);
  // POST /api/screen/block, /permit, /unblock: number, comment.
  void Screen(const httplib::Request& req, httplib::Response& res, const std::string& command);
  // GET /api/screen: both lists and the screening rules.
  void Lists(const httplib::Request& req, httplib::Response& res);
  // POST /api/screen/remove: list ("block" or "permit"), pattern.
  void RemoveEntry(const httplib::Request& req, httplib::Response& res);
  // POST /api/screen/rule: name (a screening rule) and value.
  void SaveRule(const httplib::Request& req, httplib::Response& res);
  // GET /api/stats.
  void Statistics(const httplib::Request& req, httplib::Response& res);

 private:
  CallList& calls_;
};

}  // namespace tarvolin
