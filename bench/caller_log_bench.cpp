// Figures of the Caller Log window on a large log: a timed run that prints them.
//
//   caller_log_bench [MEGABYTES=100]
//
// Makes a throwaway installation with a generated caller.log of the given size (realistic
// lines of about 127 bytes: 100 MB are about 790 000 calls) and opens the window on the
// offscreen platform. Prints: how long the GUI thread was held by the opening, the longest
// the GUI thread went without turning while the rows came in, the time until every row was
// read, resident memory (now and at its peak), the time a text-filter keystroke takes once its
// pause ran out, a new call read, a new-message change; and, in a second log, a caller name
// of 50 MB.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/text.h"
#include "records/caller_log.h"
#include "ui/caller_log_window.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  return 0;
}

const char* const kNames[] = {"John Smith",  "Alice Jones-Whitfield", "",           "MUELLER HANS",
                              "Dr. Bob O'Brien", "B\xC3\xA4" "ckerei Schulz GmbH", "UNKNOWN CALLER", "Carol White"};

// Writes about megabytes MB of calls; returns the number of lines.
long GenerateLog(const std::string& path, double megabytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const double target = megabytes * 1024 * 1024;
  double written = 0;
  long lines = 0;
  std::string buffer;
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  while (written < target) {
    const int year = 2005 + static_cast<int>(next() % 20), month = 1 + next() % 12, day = 1 + next() % 28;
    const int hour = next() % 24, minute = next() % 60, second = next() % 60;
    const unsigned number = 2000000 + next() % 7999999;
    const int port = 1 + next() % 4;
    std::string line = Format("1,%04d-%02d-%02d,%02d:%02d:%02d,COM%d,0%u,%s,", year, month, day, hour, minute, second,
                              port, number, kNames[next() % 8]);
    if (next() % 8 != 0) {
      line += Format("\"%u|/var/lib/tarvolin/records/%04d-%02d-%02d_%02d-%02d-%02d_COM%d_0%u.wav\",", next() % 300, year,
                     month, day, hour, minute, second, port, number);
    } else {
      line += "\"\",";
    }
    if (next() % 4 == 0) line += Format("%u#", next() % 1000);
    line += "\r\n";
    buffer += line;
    written += static_cast<double>(line.size());
    ++lines;
    if (buffer.size() > (1 << 20)) {
      out << buffer;
      buffer.clear();
    }
  }
  out << buffer;
  return lines;
}

// Waits for the window's read, turning the event loop; returns the longest turn in ms.
double WaitLoaded(CallerLogWindow* window) {
  QElapsedTimer turn;
  turn.start();
  double longest = 0;
  while (window->Loading()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, turn.nsecsElapsed() / 1e6);
    turn.restart();
  }
  return longest;
}

double Ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
  char home_template[] = "/tmp/tarvolin-bench-XXXXXX";
  const char* home = mkdtemp(home_template);
  if (!home) return 1;
  setenv("TARVOLIN_HOME", home, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::system(("mkdir -p " + std::string(home) + "/data").c_str());
  const std::string log = GetDataDirectory(kCallerLogFileName);

  QElapsedTimer timer;
  timer.start();
  const long lines = GenerateLog(log, megabytes);
  std::printf("generated %s: %.0f MB, %ld lines, in %.1f s\n", log.c_str(), megabytes, lines, Ms(timer) / 1000);

  QApplication app(argc, argv);
  const double rss_before = StatusMb("VmRSS");

  timer.restart();
  auto* window = new CallerLogWindow;
  window->show();
  const double open_ms = Ms(timer);
  const double longest_turn = WaitLoaded(window);
  const double loaded_ms = Ms(timer);
  QCoreApplication::processEvents();
  std::printf("window open (GUI thread held):     %8.1f ms\n", open_ms);
  std::printf("longest GUI stall while reading:   %8.1f ms\n", longest_turn);
  std::printf("all %d rows read:              %8.1f ms\n", window->RowCount(), loaded_ms);
  std::printf("resident memory: %.0f MB before the window, %.0f MB with it (%.0f MB for the window), peak %.0f MB\n",
              rss_before, StatusMb("VmRSS"), StatusMb("VmRSS") - rss_before, StatusMb("VmHWM"));

  // A keystroke: the work once the filter's pause has run out (the list filtered and painted).
  double worst = 0;
  for (const char* text : {"5", "55", "555", "5551", "55512", "smith", "SMITH", "o'brien", "zzz", "com3", ""}) {
    window->TextFilter()->setText(QString::fromUtf8(text));
    timer.restart();
    window->ApplyFilters();
    window->repaint();
    const double ms = Ms(timer);
    worst = std::max(worst, ms);
    std::printf("filter \"%s\": %7d rows in %6.1f ms\n", text, window->RowCount(), ms);
  }
  std::printf("slowest filter keystroke:          %8.1f ms\n", worst);

  // A new call: only the appended line is read.
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << "1,2026-12-13,09:00:00,COM1,5550000,New Caller,\"12|/var/lib/tarvolin/records/new.wav\",\r\n";
  }
  timer.restart();
  window->ReadLog();
  WaitLoaded(window);
  std::printf("a new call read and shown:         %8.1f ms (%d rows)\n", Ms(timer), window->RowCount());

  // A new-message change: the bold rows follow without reading the file.
  std::vector<std::string> fresh;
  for (int i = 0; i < 20; ++i) fresh.push_back("/var/lib/tarvolin/records/none" + std::to_string(i) + ".wav");
  fresh.push_back("/var/lib/tarvolin/records/new.wav");
  timer.restart();
  window->Model()->SetNewMessages(fresh);
  std::printf("a new-message change applied:      %8.1f ms\n", Ms(timer));
  delete window;

  // One caller name of 50 MB in an otherwise short log.
  {
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    out << "1,2007-01-12,10:20:30,COM3,5551234,";
    const std::string chunk(1 << 20, 'N');
    for (int i = 0; i < 50; ++i) out << chunk;
    out << ",\"31|/rec/a.wav\",12#\r\n1,2007-01-13,10:20:30,COM3,5551235,Bob,\"\",\r\n";
  }
  const double rss_field = StatusMb("VmRSS");
  timer.restart();
  window = new CallerLogWindow;
  window->show();
  const double field_open = Ms(timer);
  const double field_turn = WaitLoaded(window);
  std::printf("50 MB name field: window open %.1f ms, longest GUI stall %.1f ms, read in %.1f ms, name shown %lld "
              "bytes, resident memory %+.0f MB\n",
              field_open, field_turn, Ms(timer), static_cast<long long>(window->RowTexts(0).value(4).toUtf8().size()),
              StatusMb("VmRSS") - rss_field);
  delete window;
  std::system(("rm -rf " + std::string(home)).c_str());
  return 0;
}
