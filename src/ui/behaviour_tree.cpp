/*
 * Turns the text of a behaviour file into a tree of situations and back, and holds the action list
 * and the text rules the editor uses. ParseBehaviourTree lists the section names, and
 * FillDirection then gathers for each root the names carrying its "<direction>_*" prefix, orders
 * them by length and hangs each below the situation its key leads to. FormatSituation walks the
 * tree depth first to write it out again. LoadBehaviourTree and SaveBehaviourTree wrap these two
 * with whole-file reading and writing, and the entry helpers turn table cells into
 * "action={variable}=parameter" lines.
 */
#include "ui/behaviour_tree.h"

#include <algorithm>
#include <cerrno>

#include "behaviour/behaviour_file.h"
#include "core/text.h"
#include "platform/durable_file.h"
#include "platform/paths.h"

namespace tarvolin::ui {

namespace {

// ASCII only: adding 32 turns 'A' (65) into 'a' (97), and every other byte stays as it is, so the
// sort below does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

Situation Root(const char* direction) {
  Situation root;
  root.key_char = '*';
  root.direction = direction;
  root.key.assign(1, '*');
  return root;
}

// Linear search that returns the first child with that character; FillDirection never adds a
// second one with the same character.
Situation* ChildWithKey(Situation* parent, char keyChar) {
  for (Situation& child : parent->children)
    if (child.key_char == keyChar) return &child;
  return nullptr;
}

void FillDirection(const std::string& text, const std::vector<std::string>& names,
                   Situation* root) {
  // A name must be longer than this prefix, so the root's own section "incoming_*" is read on the
  // next line and is not treated as a child.
  const std::string prefix = root->direction + "_*";
  if (auto lines = FindBehaviourSection(text, root->SectionName())) root->entries = *lines;

  std::vector<std::string> keys;  // "*..." of every deeper section, in file order
  for (const std::string& name : names) {
    if (name.size() <= prefix.size() || !StartsWithNoCase(name, prefix)) continue;
    // Cuts off the direction and the underscore: "INCOMING_*12" becomes "*12", because the prefix
    // test ignores case.
    keys.push_back(name.substr(root->direction.size() + 1));
  }
  // Parents first, so that a child written above its parent still finds it.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  for (const std::string& key : keys) {
    Situation* parent = root;
    // Walks down by every key character except the first and the last. For "*12" the loop runs
    // once and finds child '1' of the root; for "*1" it does not run and the parent is the root. A
    // missing step makes parent null.
    for (size_t i = 1; parent && i + 1 < key.size(); ++i) parent = ChildWithKey(parent, key[i]);
    // Skips a section whose parent situation is absent and a repeat of an existing child, so of
    // two names that differ only in case the first one wins.
    if (!parent || ChildWithKey(parent, key.back())) continue;
    Situation child;
    child.key_char = key.back();
    child.direction = root->direction;
    child.key = parent->key + key.back();
    const std::string section = root->direction + "_" + key;
    if (auto lines = FindBehaviourSection(text, section)) child.entries = *lines;
    parent->children.push_back(std::move(child));
  }
}

// Each situation gives, for example, "[incoming_*1]\r\nhangup={}=\r\n\r\n", followed by the same
// for its children.
void FormatSituation(const Situation& item, std::string* out) {
  *out += '[';
  *out += item.SectionName();
  *out += ']';
  for (const std::string& entry : item.entries) {
    *out += "\r\n";
    *out += entry;
  }
  *out += "\r\n\r\n";
  for (const Situation& child : item.children) FormatSituation(child, out);
}

}  // namespace

// Built once on the first call; FindEditorAction returns indices into this order.
const std::vector<EditorAction>& EditorActions() {
  static const std::vector<EditorAction> actions = {
      {"set_var", "Set Variable", kParameterEdit},
      {"record", "Record WAVE file", kParameterEdit | kParameterBrowse},
      {"playback_wav", "Playback WAVE vile", kParameterEdit | kParameterBrowse},
      {"playback_text", "Playback Text", kParameterEdit},
      {"playback_tfile", "Playback Text File", kParameterEdit | kParameterBrowse},
      {"pickup", "Pick up the call", kParameterEdit | kParameterNone},
      {"hangup", "Hang up the call", kParameterEdit | kParameterNone},
      {"stop", "Stop all operations and exit", kParameterEdit | kParameterNone},
      {"pause", "Pause", kParameterEdit | kParameterDigits},
      {"wait_rings", "Wait for the answer ring", kParameterEdit | kParameterDigits},
      {"max_passes", "Repeat at most (times, then key path)", kParameterEdit},
      {"greeting", "Play the greeting (own greeting, * and PIN for remote access)", kParameterEdit | kParameterBrowse},
      {"play_messages", "Play the messages by phone (new or saved, then key path)", kParameterEdit},
      {"record_greeting", "Record the own greeting by phone (then key path)", kParameterEdit},
      {"goto", "Go on at key path", kParameterEdit},
  };
  return actions;
}

int FindEditorAction(std::string_view keyword) {
  const std::vector<EditorAction>& actions = EditorActions();
  // The alias is swapped before the search, so "PLAYBACK" gives index 2, the entry of
  // playback_wav.
  if (EqualsNoCase(keyword, "playback")) keyword = "playback_wav";
  for (size_t i = 0; i < actions.size(); ++i)
    if (EqualsNoCase(keyword, actions[i].keyword)) return static_cast<int>(i);
  return -1;
}

bool IsEntryBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Example: "  a \t b  " becomes "a b". The gap flag is set only once something has been written,
// which drops leading blanks, and a space is added only before a following character, which drops
// trailing ones.
std::string NormaliseEntryField(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (IsEntryBlank(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

std::string RemoveEntryBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!IsEntryBlank(c)) out.push_back(c);
  return out;
}

std::optional<std::string> MakeEntry(std::string_view action, std::string_view variable,
                                     std::string_view parameter) {
  const std::string a = RemoveEntryBlanks(action);
  const std::string v = RemoveEntryBlanks(variable);
  const std::string p = NormaliseEntryField(parameter);
  // An all-blank row gives nothing. Example: "set_var", " x ", " 1  2 " gives "set_var={x}=1 2".
  if (a.empty() && v.empty() && p.empty()) return std::nullopt;
  return a + "={" + v + "}=" + p;
}

bool IsValidBehaviourName(std::string_view name) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  if (name.empty() || blank(name.front()) || blank(name.back())) return false;
  for (size_t i = 0; i + 1 < name.size(); ++i)
    if (blank(name[i]) && blank(name[i + 1])) return false;
  // Only the fourth character is checked: "COM1" and "lpt9x" are refused, while "COMA" and "COM"
  // pass this test.
  if (name.size() >= 4 && name[3] >= '0' && name[3] <= '9' &&
      (StartsWithNoCase(name, "COM") || StartsWithNoCase(name, "LPT")))
    return false;
  return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

BehaviourTree EmptyBehaviourTree() {
  return BehaviourTree{Root(kDirectionIncoming), Root(kDirectionOutgoing)};
}

BehaviourTree ParseBehaviourTree(const std::string& text) {
  BehaviourTree tree = EmptyBehaviourTree();
  const std::vector<std::string> names = ListBehaviourSections(text);
  FillDirection(text, names, &tree.incoming);
  FillDirection(text, names, &tree.outgoing);
  return tree;
}

std::string FormatBehaviourTree(const BehaviourTree& tree) {
  std::string out;
  FormatSituation(tree.incoming, &out);
  FormatSituation(tree.outgoing, &out);
  return out;
}

bool LoadBehaviourTree(const std::string& path, BehaviourTree* tree, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    // The tree is reset even on failure, so the caller shows two bare roots.
    if (error) *error = LastErrorText();
    *tree = EmptyBehaviourTree();
    return false;
  }
  *tree = ParseBehaviourTree(text);
  return true;
}

bool SaveBehaviourTree(const std::string& path, const BehaviourTree& tree, std::string* error) {
  // Cleared first so that a failure that leaves errno unset reports "write failed" and not the
  // text of an older error.
  errno = 0;
  if (!WriteWholeFile(path, FormatBehaviourTree(tree))) {
    if (error) *error = errno ? LastErrorText() : std::string("write failed");
    return false;
  }
  SyncFolder(FolderOf(path));
  return true;
}

std::vector<std::string> BehaviourNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  // Drops the last four characters, the ".bhv" that the listing was filtered by.
  for (const std::string& file : ListFiles(folder, ".bhv")) names.push_back(file.substr(0, file.size() - 4));
  // Ordered without regard to case, so "alpha" comes before "Beta"; std::sort is not stable, so
  // names that differ only in case may come in either order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
  });
  return names;
}

}  // namespace tarvolin::ui
