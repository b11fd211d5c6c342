/*
 * Draws each Picture at run time into transparent square pixmaps and bundles several sizes of it
 * into one QIcon. MakeIcon calls Draw once per size, and Draw takes the fill colour from
 * PictureColour, then paints a shape whose coordinates are fractions of the side: a disc for
 * recording, a triangle for playback, and a handset for every other picture, with an arc added for
 * ringing and program and a diagonal stroke for closed. No state is kept between calls.
 */
#include "ui/app_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tarvolin::ui {

namespace {

QColor PictureColour(Picture picture) {
  switch (picture) {
    case Picture::kProgram: return QColor(0x1f, 0x5f, 0x9f);
    case Picture::kReady: return QColor(0x2e, 0x8b, 0x57);
    case Picture::kRinging: return QColor(0xe0, 0x8a, 0x00);
    case Picture::kOffHook: return QColor(0x1f, 0x5f, 0x9f);
    case Picture::kPlayback: return QColor(0x3c, 0x6e, 0xc8);
    case Picture::kRecording: return QColor(0xc8, 0x1e, 0x1e);
    case Picture::kClosed: return QColor(0x80, 0x80, 0x80);
    case Picture::kInformation: return QColor(0x60, 0x60, 0xb0);
  }
  // Reached only for a value outside the listed enumerators, because each listed one returns
  // inside the switch.
  return Qt::black;
}

QPixmap Draw(Picture picture, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Every coordinate is a fraction of the side, so all sizes show the same shape; at size 16 the
  // recording disc fills the rectangle 2.4, 2.4, 11.2 by 11.2.
  const qreal s = size;
  QColor colour = PictureColour(picture);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  switch (picture) {
    case Picture::kRecording:
      p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7));
      break;
    case Picture::kPlayback: {
      QPainterPath path;
      path.moveTo(s * 0.25, s * 0.15);
      path.lineTo(s * 0.85, s * 0.5);
      path.lineTo(s * 0.25, s * 0.85);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    default: {
      // A handset: two ear pieces joined by a bar.
      QPainterPath path;
      path.addRoundedRect(QRectF(s * 0.08, s * 0.30, s * 0.84, s * 0.22), s * 0.1, s * 0.1);
      path.addRoundedRect(QRectF(s * 0.08, s * 0.40, s * 0.26, s * 0.34), s * 0.08, s * 0.08);
      path.addRoundedRect(QRectF(s * 0.66, s * 0.40, s * 0.26, s * 0.34), s * 0.08, s * 0.08);
      // The three rounded rectangles overlap, and simplified() merges them into one outline so
      // that the overlaps are filled instead of left as holes by the path's fill rule.
      p.drawPath(path.simplified());
      if (picture == Picture::kRinging || picture == Picture::kProgram) {
        // The pen is never thinner than one pixel: s / 16 gives 1 at size 16 and 4 at size 64.
        p.setPen(QPen(colour, qMax(1.0, s / 16)));
        p.setBrush(Qt::NoBrush);
        // Qt takes arc angles in sixteenths of a degree, so this draws 120 degrees starting at 30
        // degrees: a bow over the handset.
        p.drawArc(QRectF(s * 0.3, s * 0.02, s * 0.4, s * 0.4), 30 * 16, 120 * 16);
      }
      if (picture == Picture::kClosed) {
        p.setPen(QPen(QColor(0xc0, 0, 0), qMax(1.0, s / 12)));
        p.drawLine(QPointF(s * 0.1, s * 0.9), QPointF(s * 0.9, s * 0.1));
      }
      break;
    }
  }
  return pixmap;
}

}  // namespace

QIcon MakeIcon(Picture picture) {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64}) icon.addPixmap(Draw(picture, size));
  return icon;
}

}  // namespace tarvolin::ui
