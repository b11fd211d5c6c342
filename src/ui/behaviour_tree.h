// The Action Editor's model of a behaviour file: one situation per section, arranged as the
// touch-tone menu of a call (a root per direction holding the section "<direction>_*", each
// child one key further), the actions the editor offers, and the rules for the text of an
// entry and of a behaviour name. No widgets here; the window builds on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin::ui {

// How the parameter of an action is edited.
enum ParameterFlag : unsigned {
  kParameterEdit = 1,    // typed in an edit field
  kParameterBrowse = 2,  // the field has a button that chooses a file
  kParameterNone = 4,    // the action takes no parameter: the field is disabled and empty
  kParameterDigits = 8,  // digits only
};

struct EditorAction {
  const char* keyword;  // written into the file
  const char* label;    // shown in the table
  unsigned flags;       // ParameterFlag bits
};

// The actions in the order the action cell lists them.
const std::vector<EditorAction>& EditorActions();
// Index into EditorActions of a keyword (compared without regard to case), or -1 for an
// unknown one. "playback", the interpreter's own name for WAVE playback, is the same entry as
// "playback_wav".
int FindEditorAction(std::string_view keyword);

// Space, tab, CR and LF.
bool IsEntryBlank(char c);
// Blanks at the start and end removed, every inner run of them made one space.
std::string NormaliseEntryField(std::string_view text);
// Every blank removed.
std::string RemoveEntryBlanks(std::string_view text);
// The entry "<action>={<variable>}=<parameter>" of a table row: action and variable without
// any blanks, the parameter normalised; nothing when all three are empty then.
std::optional<std::string> MakeEntry(std::string_view action, std::string_view variable,
                                     std::string_view parameter);

// A name a behaviour file may be given: not empty, no blank at its start or end, no two
// blanks in a row, not "COM" or "LPT" (any case) followed by a digit, none of \ / : * ? " < > |.
bool IsValidBehaviourName(std::string_view name);

// One section of the file.
struct Situation {
  char key_char = '*';    // last character of the key
  std::string direction;  // "incoming" or "outgoing"
  std::string key;        // "*" followed by the keys pressed
  std::vector<std::string> entries;
  std::vector<Situation> children;

  std::string SectionName() const { return direction + "_" + key; }
};

struct BehaviourTree {
  Situation incoming;
  Situation outgoing;
};

inline constexpr const char* kDirectionIncoming = "incoming";
inline constexpr const char* kDirectionOutgoing = "outgoing";

// The two roots without entries.
BehaviourTree EmptyBehaviourTree();

// The tree of a file's text. For each direction the root holds the section "<direction>_*";
// every other section named "<direction>_*<keys>" (direction in any case) hangs below the
// situation of its key without the last character, and is left out when that situation is
// not in the file. Parents are placed before their children whatever the order of the
// sections in the file; siblings keep the file's order. A section's entries are its lines as
// the interpreter reads them.
BehaviourTree ParseBehaviourTree(const std::string& text);

// The file text: depth first, each situation before its children, "[<direction>_<key>]",
// then CR LF and the entry for every entry, then CR LF CR LF.
std::string FormatBehaviourTree(const BehaviourTree& tree);

// Reads the file into the tree; false (tree empty, *error set when given) when it cannot be
// read.
bool LoadBehaviourTree(const std::string& path, BehaviourTree* tree, std::string* error = nullptr);
// Writes the tree through a temporary file in the same folder that replaces the old file
// only once it is complete; a failed write leaves the old file as it was. false with the
// system's error text.
bool SaveBehaviourTree(const std::string& path, const BehaviourTree& tree, std::string* error);

// The behaviour names (file names without ".bhv", any case) in a folder, sorted without
// regard to case.
std::vector<std::string> BehaviourNamesIn(const std::string& folder);

}  // namespace tarvolin::ui
