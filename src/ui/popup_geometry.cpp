/*
 * Computes every position of a popup notice from rectangles alone: the start point, clamping into
 * a work area, corner placement and the snap during a drag. Every function that returns a
 * rectangle ends in KeepPopupOnScreen, and stick values are bit sets tested with & against the
 * left and top bits.
 */
#include "ui/popup_geometry.h"

#include <cstdlib>

namespace tarvolin::ui {

namespace {

// Exclusive right and bottom edges (one past the last pixel), as the snapping measures them.
int RightOf(const QRect& r) { return r.x() + r.width(); }
int BottomOf(const QRect& r) { return r.y() + r.height(); }

}  // namespace

bool IsPopupCorner(int stick) {
  return stick == kStickTopLeft || stick == kStickTopRight || stick == kStickBottomLeft ||
         stick == kStickBottomRight;
}

QPoint DefaultPopupTopLeft(const QRect& workArea) {
  return QPoint(RightOf(workArea) - kPopupStartInset, BottomOf(workArea) - kPopupStartInset);
}

QRect KeepPopupOnScreen(const QRect& r, const QRect& workArea) {
  QRect out = r;
  // Right and bottom are clamped first so the later left and top checks win. For example, a notice
  // 300 wide at x 0 in an area 200 wide moves to x -100, then back to x 0.
  if (RightOf(out) > RightOf(workArea)) out.moveLeft(RightOf(workArea) - out.width());
  if (BottomOf(out) > BottomOf(workArea)) out.moveTop(BottomOf(workArea) - out.height());
  if (out.x() < workArea.x()) out.moveLeft(workArea.x());
  if (out.y() < workArea.y()) out.moveTop(workArea.y());
  return out;
}

QRect PlacePopupInCorner(const QRect& r, int stick, const QRect& workArea) {
  if (!IsPopupCorner(stick)) return KeepPopupOnScreen(r, workArea);
  QRect out = r;
  // With the left bit set, the left edge goes to the work area's left. Otherwise the right edges
  // align: right 1920 and width 200 give x 1720.
  out.moveLeft((stick & kStickLeft) ? workArea.x() : RightOf(workArea) - r.width());
  out.moveTop((stick & kStickTop) ? workArea.y() : BottomOf(workArea) - r.height());
  return KeepPopupOnScreen(out, workArea);
}

QRect LayoutPopupRect(const QPoint& topLeft, const QSize& size, int stick, const QRect& workArea) {
  return PlacePopupInCorner(QRect(topLeft, size), stick, workArea);
}

PopupDrag DragPopupRect(const QRect& start, const QPoint& offset, const QRect& workArea) {
  PopupDrag drag;
  drag.rect = KeepPopupOnScreen(start.translated(offset), workArea);
  const QRect& r = drag.rect;
  int stick = kStickNone;
  int edges = 0;
  // Each edge is tested on its own, so a notice about as wide as the work area is near both left
  // and right. That gives stick 6, or three or more edges, and neither case snaps.
  if (std::abs(r.x() - workArea.x()) < kPopupSnapDistance) stick |= kStickLeft, ++edges;
  if (std::abs(RightOf(workArea) - RightOf(r)) < kPopupSnapDistance) stick |= kStickRight, ++edges;
  if (std::abs(r.y() - workArea.y()) < kPopupSnapDistance) stick |= kStickTop, ++edges;
  if (std::abs(BottomOf(workArea) - BottomOf(r)) < kPopupSnapDistance) stick |= kStickBottom, ++edges;
  // Example: a 200x60 rectangle at (15, 970) in (0, 0, 1920, 1040) is near the left and bottom
  // edges, giving stick 18, so it moves to (0, 980).
  if (edges == 2 && IsPopupCorner(stick)) {
    drag.rect = PlacePopupInCorner(drag.rect, stick, workArea);
    drag.stick = stick;
  }
  return drag;
}

}  // namespace tarvolin::ui
