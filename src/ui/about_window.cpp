#include "ui/about_window.h"

#include <QDialogButtonBox>
#include <algorithm>
#include <QLabel>
#include <QVBoxLayout>

#include "app/startup.h"
#include "core/settings_store.h"
#include "ui/app_icons.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

QString SettingOr(const char* name, const char* fallback) {
  std::string value;
  if (GetString(name, &value, 256) && !value.empty()) return QString::fromStdString(value);
  return QString::fromUtf8(fallback);
}

}  // namespace

QString HomePageAddress() { return SettingOr("home_url", kHomePageUrl); }
QString SupportMailAddress() { return SettingOr("support_mail", "support@tarvolin.org"); }

AboutWindow::AboutWindow()
    : ProgramWindow(kTemplateAbout, QString::fromUtf8(TemplateTitle(kTemplateAbout))) {
  setWindowIcon(MakeIcon(Picture::kProgram));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  // A small box of its own: room around the texts, no menu bar.
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(8);

  auto* name = new QLabel(QStringLiteral("%1 v%2").arg(kProductName, kProductVersion), central);
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 2);
  big.setBold(true);
  name->setFont(big);
  name->setObjectName(QStringLiteral("productName"));
  layout->addWidget(name);

  auto* built = new QLabel(tr("Built %1").arg(QStringLiteral(__DATE__)), central);
  layout->addWidget(built);

  // Links open in the desktop's browser and mail program.
  const QString home = HomePageAddress();
  auto* site = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(home.toHtmlEscaped()), central);
  site->setOpenExternalLinks(true);
  site->setTextInteractionFlags(Qt::TextBrowserInteraction);
  site->setObjectName(QStringLiteral("homeLink"));
  layout->addWidget(site);
  const QString mail = SupportMailAddress();
  auto* support = new QLabel(
      QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(mail.toHtmlEscaped()), central);
  support->setOpenExternalLinks(true);
  support->setTextInteractionFlags(Qt::TextBrowserInteraction);
  support->setObjectName(QStringLiteral("supportLink"));
  layout->addWidget(support);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, central);
  connect(buttons, &QDialogButtonBox::accepted, this, &QWidget::close);
  layout->addWidget(buttons);
  setCentralWidget(central);
  // Wide enough for the whole title beside the window manager's buttons.
  // (a size to start with: a placement the user gave it still wins)
  resize(std::max(380, fontMetrics().horizontalAdvance(windowTitle()) + 200), sizeHint().height());
}

}  // namespace tarvolin::ui
