// The Action Editor's model without widgets: behaviour file text to a tree of situations and
// back, the text of an entry, behaviour names, and the file write that replaces the old file
// in one step.
#include <QDir>

#include "behaviour/behaviour_file.h"
#include "platform/durable_file.h"
#include "platform/paths.h"
#include "ui/behaviour_tree.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// "key: entry|entry" per situation, depth first, to compare whole trees at once.
void Outline(const Situation& s, QStringList* out) {
  // Each entry is added as it stands and joined with '|', so a situation with no entries still
  // gives "direction key: " with nothing after the colon, as in the "no file text" row.
  QStringList entries;
  for (const std::string& e : s.entries) entries << QString::fromStdString(e);
  *out << QString::fromStdString(s.direction + " " + s.key) + ": " + entries.join('|');
  for (const Situation& child : s.children) Outline(child, out);
}

// The incoming root is walked before the outgoing root, so every expected outline lists all
// incoming situations first.
QStringList Outline(const BehaviourTree& tree) {
  QStringList out;
  Outline(tree.incoming, &out);
  Outline(tree.outgoing, &out);
  return out;
}

}  // namespace

class BehaviourTreeTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows pin the name rules. A device name such as COM or LPT followed by a digit at the start
  // is refused in any letter case, though "COM", "COMx" and "myCOM1" pass. Empty names, leading or
  // trailing blanks, two blanks in a row and a space next to a tab are also refused.
  void NamesForBehaviourFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "Common" << true;
    QTest::newRow("dash, digits") << "answering-machine_2" << true;
    QTest::newRow("one inner space") << "my menu" << true;
    QTest::newRow("COM alone") << "COM" << true;
    QTest::newRow("COM and a letter") << "COMx" << true;
    QTest::newRow("port name inside") << "myCOM1" << true;
    QTest::newRow("port name first") << "COM1x" << false;
    QTest::newRow("port name, small letters") << "com3" << false;
    QTest::newRow("printer name") << "Lpt9 menu" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading space") << " menu" << false;
    QTest::newRow("trailing tab") << "menu\t" << false;
    QTest::newRow("two spaces") << "my  menu" << false;
    QTest::newRow("space and tab") << "my \tmenu" << false;
    // Each of the nine characters in the string gives its own row, named after the character, with
    // the name "a", that character, "b" and the answer false.
    const char* forbidden = "\\/:*?\"<>|";
    for (const char* c = forbidden; *c; ++c)
      QTest::newRow(qPrintable(QString("with ") + *c)) << QString("a%1b").arg(QChar(*c)) << false;
  }
  void NamesForBehaviourFiles() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(IsValidBehaviourName(name.toStdString()), valid);
  }

  // An entry is "action={variable}=parameter". Blanks are taken out of the action and the variable
  // altogether, while the parameter is trimmed and its runs of blanks become single spaces. A row
  // whose three fields are all blank makes no entry.
  void EntriesFromTableRows_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("entry");  // "(none)" when the row is dropped
    QTest::newRow("whole statement") << "pause" << "" << "10" << "pause={}=10";
    QTest::newRow("only a parameter is kept") << "" << "" << "hello" << "={}=hello";
    QTest::newRow("only a variable is kept") << "" << "x" << "" << "={x}=";
    QTest::newRow("empty row dropped") << "" << "" << "" << "(none)";
    QTest::newRow("blanks only dropped") << " \t" << "\r\n" << "  " << "(none)";
    QTest::newRow("blanks leave action and variable")
        << " set _var\t" << " my\r\nvar " << "1" << "set_var={myvar}=1";
    QTest::newRow("parameter blanks made single")
        << "playback_text" << "" << "  Hello \t\t  there\r\n  you  " << "playback_text={}=Hello there you";
    QTest::newRow("braces in the parameter stay") << "record" << "last" << "{Dir}/a b.wav"
                                                  << "record={last}={Dir}/a b.wav";
  }
  void EntriesFromTableRows() {
    QFETCH(QString, action);
    QFETCH(QString, variable);
    QFETCH(QString, parameter);
    QFETCH(QString, entry);
    // An empty optional means the row was dropped; the comparison shows that as "(none)".
    std::optional<std::string> made =
        MakeEntry(action.toStdString(), variable.toStdString(), parameter.toStdString());
    QCOMPARE(made ? QString::fromStdString(*made) : QString("(none)"), entry);
    // What the editor writes is what the interpreter reads back.
    if (made) {
      BehaviourStatement statement;
      // This round trip ties the editor to the interpreter. For the row with "  Hello \t\t
      // there\r\n  you  ", the parsed parameter must equal the normalised field "Hello there you".
      QVERIFY(ParseBehaviourLine(nullptr, nullptr, *made, &statement));
      QCOMPARE(QString::fromStdString(statement.parameter),
               QString::fromStdString(NormaliseEntryField(parameter.toStdString())));
    }
  }

  // The labels are compared in order and letter for letter, so renaming or moving an action in
  // EditorActions() breaks this list.
  void ActionsOfTheCellList() {
    QStringList labels;
    for (const EditorAction& a : EditorActions()) labels << a.label;
    QCOMPARE(labels, QStringList({"Set Variable", "Record WAVE file", "Playback WAVE vile",
                                  "Playback Text", "Playback Text File", "Pick up the call",
                                  "Hang up the call", "Stop all operations and exit", "Pause",
                                  "Wait for the answer ring", "Repeat at most (times, then key path)",
                                  "Play the greeting (own greeting, * and PIN for remote access)",
                                  "Play the messages by phone (new or saved, then key path)",
                                  "Record the own greeting by phone (then key path)", "Go on at key path"}));
    // The lookup accepts the keyword and ignores letter case ("PICKUP" finds "pickup"). "Playback"
    // finds the same action as "playback_wav", while "playback_", "beep" and empty text all give
    // -1.
    const int wave = FindEditorAction("playback_wav");
    QVERIFY(wave >= 0);
    QCOMPARE(FindEditorAction("Playback"), wave);
    QCOMPARE(QString(EditorActions()[FindEditorAction("PICKUP")].keyword), QString("pickup"));
    QCOMPARE(FindEditorAction("beep"), -1);
    QCOMPARE(FindEditorAction(""), -1);
    QCOMPARE(FindEditorAction("playback_"), -1);
  }

  // A section "[incoming_*N]" hangs below the section whose key is one character shorter, and one
  // without such a parent is dropped with its entries. Siblings keep their file order, and both
  // roots always exist. Direction names ignore case, and other section names are ignored. For a
  // repeated key, compared without case, only the first section counts.
  void TreeOfSections_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("outline");
    QTest::newRow("no file text") << "" << QStringList{"incoming *: ", "outgoing *: "};
    QTest::newRow("*12 without *1 is left out")
        << "[incoming_*]\r\npickup={}=\r\n[incoming_*12]\r\nhangup={}=\r\n"
        << QStringList{"incoming *: pickup={}=", "outgoing *: "};
    QTest::newRow("*12 below *1")
        << "[incoming_*]\r\n[incoming_*1]\r\nstop={}=\r\n[incoming_*12]\r\nhangup={}=\r\n"
        << QStringList{"incoming *: ", "incoming *1: stop={}=", "incoming *12: hangup={}=",
                       "outgoing *: "};
    QTest::newRow("a child above its parent in the file")
        << "[incoming_*12]\r\nhangup={}=\r\n[incoming_*2]\r\n[incoming_*1]\r\npause={}=1\r\n"
        << QStringList{"incoming *: ", "incoming *2: ", "incoming *1: pause={}=1",
                       "incoming *12: hangup={}=", "outgoing *: "};
    QTest::newRow("directions in capitals, root missing")
        << "[OUTGOING_*]\nstop={}=\n[Incoming_*3]\nhangup={}=\n"
        << QStringList{"incoming *: ", "incoming *3: hangup={}=", "outgoing *: stop={}="};
    QTest::newRow("other sections are not situations")
        << "[setup]\r\nx={}=1\r\n[incoming_x1]\r\n[incomingx_*1]\r\n[incoming_*]\r\n"
        << QStringList{"incoming *: ", "outgoing *: "};
    QTest::newRow("lines normalised as the interpreter reads them")
        << "[incoming_*]\r\n\t playback_text = { } =  Hello \t there \r\n\r\n\r\n pickup={}=\r\n"
        << QStringList{"incoming *: playback_text = { } = Hello there|pickup={}=", "outgoing *: "};
    QTest::newRow("a repeated section: the first one counts")
        << "[incoming_*1]\r\nstop={}=\r\n[incoming_*]\r\n[Incoming_*1]\r\nhangup={}=\r\n"
        << QStringList{"incoming *: ", "incoming *1: stop={}=", "outgoing *: "};
  }
  void TreeOfSections() {
    QFETCH(QString, text);
    QFETCH(QStringList, outline);
    QCOMPARE(Outline(ParseBehaviourTree(text.toStdString())), outline);
  }

  // The written text lowers the case of every header and ends lines with "\r\n". Each situation is
  // followed by its entries and one empty line, depth first, with siblings such as *2 before *1 in
  // their parsed order.
  void WrittenTextIsDepthFirstInLowerCase() {
    const BehaviourTree tree = ParseBehaviourTree(
        "[INCOMING_*]\r\npickup={}=\r\n[INCOMING_*2]\r\n[INCOMING_*1]\r\nhangup={}=\r\n"
        "[Incoming_*10]\r\nstop={}=\r\n[Outgoing_*]\r\n");
    QCOMPARE(QString::fromStdString(FormatBehaviourTree(tree)),
             QString("[incoming_*]\r\npickup={}=\r\n\r\n"
                     "[incoming_*2]\r\n\r\n"
                     "[incoming_*1]\r\nhangup={}=\r\n\r\n"
                     "[incoming_*10]\r\nstop={}=\r\n\r\n"
                     "[outgoing_*]\r\n\r\n"));
  }

  // The folder comes from TARVOLIN_SOURCE_DIR at build time, and every *.bhv file there becomes
  // one row, sorted by name; an empty folder fails the test.
  void ShippedFilesRoundTrip_data() {
    QTest::addColumn<QString>("path");
    const QDir data(QStringLiteral(TARVOLIN_SOURCE_DIR "/data"));
    const QStringList files = data.entryList({"*.bhv"}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString& file : files) QTest::newRow(qPrintable(file)) << data.filePath(file);
  }
  // The first write may differ in bytes from a shipped file because lines and headers are
  // normalised, so sections are compared by content; only the second round must match byte for
  // byte.
  void ShippedFilesRoundTrip() {
    QFETCH(QString, path);
    std::string original;
    QVERIFY(ReadWholeFile(path.toStdString(), &original));
    const BehaviourTree tree = ParseBehaviourTree(original);
    const std::string written = FormatBehaviourTree(tree);
    // Every section the interpreter could run reads the same from the written text.
    const std::vector<std::string> names = ListBehaviourSections(original);
    QVERIFY(!names.empty());
    for (const std::string& name : names) {
      auto before = FindBehaviourSection(original, name);
      auto after = FindBehaviourSection(written, name);
      QVERIFY2(after.has_value(), name.c_str());
      QCOMPARE(*after, *before);
    }
    // Equal counts show that writing neither added nor lost a section in these files.
    QCOMPARE(ListBehaviourSections(written).size(), names.size());
    // A second round is byte for byte the same.
    QCOMPARE(FormatBehaviourTree(ParseBehaviourTree(written)), written);
  }

  void SavingReplacesTheFileInOneStep() {
    const std::string folder = testing::UiTestHome() + "/tree-save";
    QVERIFY(MakeDirectories(folder));
    const std::string path = folder + "/menu.bhv";
    const std::string old_text = "[incoming_*]\r\nhangup={}=\r\n";
    QVERIFY(WriteWholeFile(path, old_text));
    // A second name of the old file: rewriting the file in place would change it too.
    const std::string kept = folder + "/menu.keep";
    // A link left by an earlier run would make LinkFile fail, so any old one is removed first.
    RemoveFile(kept);
    QVERIFY(LinkFile(path, kept));

    // Only the incoming root gets an entry, yet the saved text below still holds an empty
    // "[outgoing_*]" section, because both roots are always written.
    BehaviourTree tree = EmptyBehaviourTree();
    tree.incoming.entries = {"pickup={}="};
    std::string error;
    QVERIFY(SaveBehaviourTree(path, tree, &error));
    std::string text;
    QVERIFY(ReadWholeFile(path, &text));
    QCOMPARE(QString::fromStdString(text),
             QString("[incoming_*]\r\npickup={}=\r\n\r\n[outgoing_*]\r\n\r\n"));
    QVERIFY(ReadWholeFile(kept, &text));
    QCOMPARE(text, old_text);
    // The two files are menu.bhv and menu.keep, so any leftover temporary file would raise the
    // count.
    QCOMPARE(ListFiles(folder, "").size(), size_t{2});  // no temporary file left behind

    // A target that cannot be replaced: failure with a reason, nothing else touched.
    const std::string blocked = folder + "/blocked.bhv";
    // blocked.bhv is a folder with something inside, so a file cannot take its place. The save
    // must fail with a message, leave the folder and its content as they were, and keep the file
    // count at two.
    QVERIFY(MakeDirectories(blocked + "/inside"));
    error.clear();
    QVERIFY(!SaveBehaviourTree(blocked, tree, &error));
    QVERIFY(!error.empty());
    QVERIFY(IsDirectory(blocked + "/inside"));
    QCOMPARE(ListFiles(folder, "").size(), size_t{2});
  }

  void BehaviourNamesOfAFolder() {
    const std::string folder = testing::UiTestHome() + "/tree-names";
    // A folder named like a behaviour file must not be listed.
    QVERIFY(MakeDirectories(folder + "/sub.bhv"));
    for (const char* file : {"b.bhv", "A.BHV", "c.txt", ".bhv", "menu.bhv.bak", "Zed.bhv"})
      QVERIFY(WriteWholeFile(folder + "/" + file, ""));
    std::vector<std::string> names = BehaviourNamesIn(folder);
    // The extension is matched without case (A.BHV) and stripped. ".bhv" with nothing before it,
    // "menu.bhv.bak", c.txt and the folder are left out, and the names come back sorted without
    // regard to case.
    QCOMPARE(names, (std::vector<std::string>{"A", "b", "Zed"}));
  }
};

TARVOLIN_UI_TEST(BehaviourTreeTest)

#include "behaviour_tree_test.moc"
