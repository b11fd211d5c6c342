/*
 * Turns authorized web requests into changes of the block and permit lists, the screening settings
 * and the message trash, and into the statistics answer. Each handler reads and checks its
 * parameters, opens the lists afresh from the data directory, and answers with JSON. The handlers
 * that change a list or a rule end by calling Lists, so the page gets both lists and the rules as
 * they are after the change. DeleteMessage goes through the shared CallList to find a call's
 * recording and to send back the call's rebuilt row. kRules is the only set of settings SaveRule
 * writes, and it also supplies the rules in the Lists answer.
 */
#include "web/call_actions.h"

#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/phone_number_format.h"
#include "records/message_trash.h"
#include "screening/call_statistics.h"
#include "screening/screen_list.h"

namespace tarvolin {

namespace {

// One screening setting the web view may show and change: its settings name, the largest value
// accepted (values start at 0), and the text shown beside it.
struct RuleSetting {
  const char* name;
  uint32_t max;
  const char* meaning;
};

// A setting that is not in this table cannot be written through SaveRule and is not shown by
// Lists.
const RuleSetting kRules[] = {
    {"screen_private", 1, "Block callers who withhold their number (P)"},
    {"screen_out_of_area", 1, "Block callers whose number is not available (O)"},
    {"screen_known_only", 1, "Only callers in the phone book or on the permit list pass"},
    {"screen_action", 2, "What a blocked caller gets: 0 the special information tone, 1 no answer, 2 a behaviour"},
};

// Each entry becomes an object with its pattern and comment, in the order the list gives them.
WebJson ListJson(ScreenList& list) {
  WebJson out = WebJson::array();
  for (const ScreenEntry& e : list.Entries()) out.push_back(WebJson{{"pattern", e.pattern}, {"comment", e.comment}});
  return out;
}

WebJson CountsJson(const std::vector<CallCounts>& rows) {
  WebJson out = WebJson::array();
  for (const CallCounts& c : rows)
    out.push_back(WebJson{{"period", c.period}, {"calls", c.calls}, {"messages", c.messages}, {"missed", c.missed},
                          {"blocked", c.blocked}});
  return out;
}

}  // namespace

// When RecordingOf returns an empty path it has already sent the 404, so the handler only returns.
// After the file is moved, the call's row is rebuilt, so its message and deleted flags show the
// new state.
void CallActions::DeleteMessage(const httplib::Request& req, httplib::Response& res, bool restore) {
  const std::string recording = calls_.RecordingOf(req.matches[1], res);
  if (recording.empty()) return;
  std::string error;
  if (!(restore ? RestoreFromTrash(recording, &error) : tarvolin::DeleteMessage(recording, &error))) {
    LogWarning("Web view: the message %s could not be %s: %s", recording.c_str(), restore ? "restored" : "deleted",
               error.c_str());
    SendWebError(res, 409, std::string(restore ? "The message could not be restored: " : "The message could not be deleted: ") +
                               error);
    return;
  }
  Log("Web view: message %s %s.", recording.c_str(), restore ? "restored from the trash" : "moved to the trash");
  CallerLogEntry entry;
  size_t id = 0;
  // The id was already parsed inside RecordingOf. Entry can still fail if the log changed in
  // between, and an empty object is then sent.
  ParseWebIndex(req.matches[1], &id);
  if (!calls_.Entry(id, &entry)) {
    SendWebJson(res, WebJson::object());
    return;
  }
  SendWebJson(res, WebJson{{"call", CallList::Row(id, entry)}});
}

// Any command other than "block" or "permit" removes the number from both lists. The number must
// normalize to a pattern. The comment may be at most 200 bytes and one line: "0301234567" with a
// comment of 201 bytes gets a 400.
void CallActions::Screen(const httplib::Request& req, httplib::Response& res, const std::string& command) {
  const std::string number = req.get_param_value("number");
  const std::string comment = req.get_param_value("comment");
  if (NormalizeScreenPattern(number).empty() || comment.size() > 200 || comment.find_first_of("\r\n") != std::string::npos) {
    SendWebError(res, 400, "A number, a prefix ending in *, P or O, please (and a comment of one short line).");
    return;
  }
  ScreenList block(GetDataDirectory(kBlockListFileName));
  ScreenList permit(GetDataDirectory(kPermitListFileName));
  std::string error;
  bool removed = false, also = false, ok = true;
  // A number goes on one list only: blocking takes it off the permit list (which would
  // otherwise win), permitting off the block list.
  if (command == "block") ok = permit.Remove(number, &removed, &error) && block.Add(number, comment, &error);
  else if (command == "permit") ok = block.Remove(number, &removed, &error) && permit.Add(number, comment, &error);
  else ok = block.Remove(number, &removed, &error) && permit.Remove(number, &also, &error);
  // The steps are chained with &&, so a failed first step skips the second. When the second step
  // fails, the first has already taken effect.
  if (!ok) {
    LogError("Web view: the screening lists could not be changed: %s", error.c_str());
    SendWebError(res, 500, "The list could not be changed: " + error);
    return;
  }
  // The log shows the normalized form of the number, not the raw parameter.
  Log("Web view: %s %s.", command.c_str(), NormalizeScreenPattern(number).c_str());
  Lists(req, res);
}

// Both lists are read from disk on every call, so the answer shows their current contents. Each
// rule's value defaults to 0 when it is unset. The behaviour text is read with a limit of 128.
void CallActions::Lists(const httplib::Request&, httplib::Response& res) {
  ScreenList block(GetDataDirectory(kBlockListFileName));
  ScreenList permit(GetDataDirectory(kPermitListFileName));
  WebJson rules = WebJson::array();
  for (const RuleSetting& r : kRules)
    rules.push_back(WebJson{{"name", r.name}, {"value", GetDword(r.name, 0)}, {"max", r.max}, {"meaning", r.meaning}});
  std::string behaviour;
  GetString("screen_behaviour", &behaviour, 128);
  SendWebJson(res, WebJson{{"block", ListJson(block)}, {"permit", ListJson(permit)}, {"rules", rules},
                           {"behaviour", behaviour}});
}

// Only "block" and "permit" name a list. A failed Remove answers 400 with the reason. A successful
// Remove that found no matching pattern answers 404.
void CallActions::RemoveEntry(const httplib::Request& req, httplib::Response& res) {
  const std::string which = req.get_param_value("list");
  if (which != "block" && which != "permit") {
    SendWebError(res, 400, "list: block or permit, please.");
    return;
  }
  ScreenList list(GetDataDirectory(which == "block" ? kBlockListFileName : kPermitListFileName));
  std::string error;
  bool removed = false;
  if (!list.Remove(req.get_param_value("pattern"), &removed, &error)) {
    SendWebError(res, 400, "The entry could not be removed: " + error);
    return;
  }
  if (!removed) {
    SendWebError(res, 404, "No such entry.");
    return;
  }
  Lists(req, res);
}

// Only names in kRules are accepted, and each value is checked against that rule's max. For
// example, screen_action=3 gets "A value from 0 to 2". ParseWebIndex also rejects signs, spaces
// and more than 9 digits. A name that matches no rule falls through the loop and gets a 400.
void CallActions::SaveRule(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.get_param_value("name");
  for (const RuleSetting& r : kRules) {
    if (name != r.name) continue;
    size_t value = 0;
    if (!ParseWebIndex(req.get_param_value("value"), &value) || value > r.max) {
      SendWebError(res, 400, "A value from 0 to " + std::to_string(r.max) + ", please.");
      return;
    }
    std::string error;
    if (!SetDword(r.name, static_cast<uint32_t>(value), &error)) {
      SendWebError(res, 500, "The setting could not be saved: " + error);
      return;
    }
    Lists(req, res);
    return;
  }
  SendWebError(res, 400, "That setting cannot be changed here.");
}

void CallActions::Statistics(const httplib::Request& req, httplib::Response& res) {
  std::string today = req.get_param_value("today");
  // A missing or malformed today parameter falls back to the server's current date. The statistics
  // are counted relative to the chosen day.
  if (!IsLogDate(today)) today = TodayText();
  const CallStatistics stats = ComputeCallStatistics(GetDataDirectory(kCallerLogFileName), today);
  WebJson top = WebJson::array();
  for (const TopCaller& t : stats.top) {
    std::string display = t.number;
    // "P" and "O" stay as they are, because they are markers and not digits to format. The raw
    // number is sent as well, next to the display form.
    if (display != "P" && display != "O") FormatPhoneNumber(display);
    top.push_back(WebJson{{"number", t.number}, {"display", display}, {"name", t.name}, {"calls", t.calls}});
  }
  WebJson rules = WebJson::array();
  for (const RuleCount& r : stats.rules) rules.push_back(WebJson{{"rule", r.rule}, {"calls", r.calls}});
  SendWebJson(res, WebJson{{"days", CountsJson(stats.days)}, {"months", CountsJson(stats.months)}, {"top", top},
                           {"rules", rules}, {"total", stats.total}, {"today", today}});
}

}  // namespace tarvolin
