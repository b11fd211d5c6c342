// What the windows look like: no heading clipped in the Device Status list, an About box with
// room around its texts, its whole title and no menu bar, and colour buttons on the Popups
// page that are swatches rather than bars.
#include <QFormLayout>
#include <QHeaderView>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>

#include "settings_test_support.h"
#include "ui/device_status_window.h"
#include "ui/settings_popup_page.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

class WindowLooksTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { testing::StartUiServices(); }
  void cleanup() { testing::StopUiServices(); }

  void DeviceStatusHeadingsAreWhole() {
    auto* w = qobject_cast<DeviceStatusWindow*>(OpenWindow(kTemplateDeviceStatus, true));
    QVERIFY(w);
    QTest::qWait(50);  // the columns are sized after the layout has run
    QHeaderView* header = w->Table()->horizontalHeader();
    for (int column = 0; column < w->Table()->columnCount(); ++column) {
      if (w->Table()->isColumnHidden(column)) continue;
      const QString heading = w->Table()->horizontalHeaderItem(column)->text();
      QVERIFY2(w->Table()->columnWidth(column) >= header->sectionSizeHint(column), qPrintable(heading));
      QVERIFY2(w->Table()->columnWidth(column) >= header->fontMetrics().horizontalAdvance(heading) + 8,
               qPrintable(heading));
    }
  }

  void AboutBoxHasRoomItsWholeTitleAndNoMenuBar() {
    ProgramWindow* about = OpenWindow(kTemplateAbout, true);
    QVERIFY(about);
    QMenuBar* bar = about->findChild<QMenuBar*>();
    QVERIFY(!bar || bar->actions().isEmpty());
    QVERIFY(about->centralWidget()->layout()->contentsMargins().left() >= 16);
    QVERIFY(about->centralWidget()->layout()->contentsMargins().top() >= 16);
    // The title bar holds the title and the window manager's buttons.
    QVERIFY(about->width() >= about->fontMetrics().horizontalAdvance(about->windowTitle()) + 150);
  }

  void PopupColourButtonsAreSwatches() {
    SettingsWindow* w = testing::OpenSettings();
    auto* page = testing::PageOf<SettingsPopupPage>(w, kTemplateSetPopups);
    QVERIFY(page);
    w->show();
    QTest::qWait(20);
    for (QPushButton* button : {page->BackgroundButton(), page->TextButton()}) {
      QVERIFY(button->iconSize().width() >= 3 * button->iconSize().height());
      // As wide as its swatch, not a bar across the page.
      QVERIFY2(button->width() <= button->iconSize().width() + 48, qPrintable(QString::number(button->width())));
      QVERIFY(button->width() < page->width() / 2);
    }
  }
};

TARVOLIN_UI_TEST(WindowLooksTest)
#include "window_looks_test.moc"
