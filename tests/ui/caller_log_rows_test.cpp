// The Caller Log's compact rows: texts read back as they were added, and the text filter
// finds the same calls whether it scans every call, the calls a shorter text listed, or a
// scattered few; checked against the records library's own filter, over several batches
// (each batch brings texts of its own, so a scan crosses their blocks).
#include <QTest>
#include <string>
#include <vector>

#include "core/text.h"
#include "records/caller_log.h"
#include "ui/caller_log_model.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// Each index gives one fixed record, and the fields cycle with different periods so that many
// combinations appear. Every fifth record has "0" as its first field, every seventh has no number,
// and odd indexes have a quoted recordings field. A keys field is added only when i % 4 is not
// zero, so records have seven or eight fields. For i = 0 the fields are "0", "2007-01-01",
// "00:00:00", "com1", "", "John Smith" and "", with no keys.
std::vector<std::string> Fields(int i) {
  const char* const names[] = {"John Smith", "", "MUELLER Hans", "b\xC3\xA4" "cker", "o'brien", "SMITHERS"};
  const char* const keys[] = {"", "12#", "555", "*9"};
  std::vector<std::string> fields = {i % 5 == 0 ? "0" : "1",
                                     Format("2007-%02d-%02d", 1 + i % 12, 1 + i % 28),
                                     Format("%02d:%02d:%02d", i % 24, i % 60, (i * 7) % 60),
                                     i % 3 == 0 ? "com1" : Format("COM%d", i % 4),
                                     i % 7 == 0 ? "" : Format("0%d", 5550000 + i * 37),
                                     names[i % 6],
                                     i % 2 ? Format("\"%d|/rec/%d.wav\"", i % 300, i) : ""};
  if (i % 4) fields.push_back(keys[i % 4]);
  return fields;
}

// This is the expected answer: a plain scan with the records library's own filter, giving indexes
// in ascending order.
std::vector<uint32_t> Reference(const CallerLogRows& rows, const CallerLogFilter& filter) {
  std::vector<uint32_t> out;
  for (size_t r = 0; r < rows.size(); ++r)
    if (MatchesCallerLogFilter(rows.Entry(r), filter)) out.push_back(static_cast<uint32_t>(r));
  return out;
}

}  // namespace

class CallerLogRowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    int i = 0;
    // The batches of 7, 1, 300 and 64 calls make 372 in all. Appending moves each batch out, which
    // leaves it empty, and i runs on so that row r was built from Fields(r).
    for (int batch_size : {7, 1, 300, 64}) {
      CallerLogRows batch;
      for (int k = 0; k < batch_size; ++k, ++i) QVERIFY(batch.Add(Fields(i)));
      rows_.Append(std::move(batch));
      QCOMPARE(batch.size(), size_t{0});
    }
    QCOMPARE(rows_.size(), size_t(i));
  }

  void TextsReadBackAsAdded() {
    for (size_t r = 0; r < rows_.size(); ++r) {
      std::vector<std::string> fields = Fields(static_cast<int>(r));
      CallerLogEntry expected;
      QVERIFY(ParseCallerLogRecord(fields, &expected));
      const CallerLogEntry entry = rows_.Entry(r);
      QCOMPARE(entry.incoming, expected.incoming);
      QCOMPARE(entry.date, expected.date);
      QCOMPARE(entry.time, expected.time);
      QCOMPARE(entry.device, expected.device);
      QCOMPARE(entry.number, expected.number);
      QCOMPARE(entry.name, expected.name);
      QCOMPARE(entry.keys, expected.keys);
      QCOMPARE(entry.recordings, expected.recordings);
    }
  }

  // Each text in a row extends the one before it, which is what lets the previous result be
  // narrowed. The voice row starts from empty text.
  void NarrowingFindsWhatAFreshFilterFinds_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("voice_only");
    QTest::newRow("digits") << QStringList{"5", "55", "555", "5551", "55512"} << false;
    QTest::newRow("name, case differs") << QStringList{"S", "sm", "SMI", "smith", "smithe"} << false;
    QTest::newRow("device and keys") << QStringList{"c", "co", "com", "com1"} << false;
    QTest::newRow("voice records") << QStringList{"", "1", "12", "12#"} << true;
    QTest::newRow("non-ASCII") << QStringList{"\xC3\xA4", "b\xC3\xA4", "B\xC3\xA4" "CK"} << false;
    QTest::newRow("nothing") << QStringList{"z", "zz"} << false;
  }

  void NarrowingFindsWhatAFreshFilterFinds() {
    QFETCH(QStringList, typed);
    QFETCH(bool, voice_only);
    CallerLogFilter filter;
    filter.voice_records_only = voice_only;
    std::vector<uint32_t> listed;
    // Narrowing starts from what the filter lists before any text is typed.
    rows_.Match(filter, false, 0, &listed);
    for (const QString& text : typed) {
      filter.text = text.toStdString();
      const std::vector<uint32_t> expected = Reference(rows_, filter);
      std::vector<uint32_t> fresh, narrowed, scattered;
      rows_.Match(filter, false, 0, &fresh);
      rows_.MatchAmong(filter, false, listed, &narrowed);
      QCOMPARE(fresh, expected);
      QCOMPARE(narrowed, expected);
      // A few calls far apart: only those of them that pass.
      std::vector<uint32_t> few, few_expected;
      // Steps of 1 + r % 23 give gaps from 1 to 23 calls, so the picked calls fall in different
      // batches.
      for (size_t r = 0; r < rows_.size(); r += 1 + r % 23) few.push_back(static_cast<uint32_t>(r));
      for (uint32_t r : few)
        if (std::binary_search(expected.begin(), expected.end(), r)) few_expected.push_back(r);
      rows_.MatchAmong(filter, false, few, &scattered);
      QCOMPARE(scattered, few_expected);
      // The next, longer text is narrowed from what this one listed.
      listed = narrowed;
    }
  }

  // The list through its keystrokes: adding to the text, changing its case only, taking
  // characters away and clearing it each list what a fresh filter lists.
  void TheModelFollowsEveryKeystroke() {
    CallerLogModel model;
    // Four batches of 93 make the same 372 calls from the same indexes as rows_, so
    // Reference(rows_, ...) is valid for the model too. Only the last batch is marked done.
    for (int i = 0; i < 372; i += 93) {
      CallerLogBatch batch;
      for (int k = i; k < i + 93; ++k) QVERIFY(batch.rows.Add(Fields(k)));
      batch.done = i + 93 >= 372;
      model.AddBatch(std::move(batch));
    }
    QCOMPARE(model.TotalRows(), rows_.size());
    CallerLogFilter filter;
    // The texts cover extending, a change of case only ("sm" to "SM"), removing characters ("smit"
    // to "smi"), clearing, and shortening again ("12" to "1").
    for (const char* text : {"s", "sm", "SM", "smi", "smit", "smi", "o", "o'", "", "1", "12", "1"}) {
      filter.text = text;
      model.SetFilter(filter, false);
      std::vector<uint32_t> shown;
      // CallOf maps a shown row back to its index among all calls, which is what Reference
      // returns.
      for (int row = 0; row < model.rowCount(); ++row) shown.push_back(static_cast<uint32_t>(model.CallOf(row)));
      QCOMPARE(shown, Reference(rows_, filter));
    }
  }

 private:
  // The calls are filled once in initTestCase and shared by every test slot.
  CallerLogRows rows_;
};

TARVOLIN_UI_TEST(CallerLogRowsTest)
#include "caller_log_rows_test.moc"
