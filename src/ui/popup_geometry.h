// Where a popup notice goes: its first place, keeping it inside the work area, and the
// corner snapping while it is dragged. Pure functions over rectangles (screen pixels), so
// the rules are tested without windows.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tarvolin::ui {

// The corner a notice is snapped to: 0, or the sum of one horizontal and one vertical edge.
enum PopupStick : int {
  kStickNone = 0,
  kStickLeft = 2,
  kStickRight = 4,
  kStickTop = 8,
  kStickBottom = 16,
  kStickTopLeft = kStickTop | kStickLeft,          // 10
  kStickTopRight = kStickTop | kStickRight,        // 12
  kStickBottomLeft = kStickBottom | kStickLeft,    // 18
  kStickBottomRight = kStickBottom | kStickRight,  // 20
};

// How near (pixels, less than) an edge must come to the work area's edge to snap onto it.
constexpr int kPopupSnapDistance = 40;
// A notice without a stored place starts this far inside the bottom-right of the work area
// (and is then kept inside it).
constexpr int kPopupStartInset = 20;

// True for the four corners 10, 12, 18 and 20.
bool IsPopupCorner(int stick);

// The top-left of a notice that has no stored place.
QPoint DefaultPopupTopLeft(const QRect& workArea);

// Moves r (size kept) so that it lies inside the work area: the right and bottom edges are
// pulled back first, then the left and top edges win (a notice larger than the work area
// shows its top-left part).
QRect KeepPopupOnScreen(const QRect& r, const QRect& workArea);

// A rectangle of this size in the given corner of the work area; for a stick value that is
// not a corner, r's own place kept on screen.
QRect PlacePopupInCorner(const QRect& r, int stick, const QRect& workArea);

// The layout's placement: into the stuck corner when there is one, else at topLeft; always
// inside the work area.
QRect LayoutPopupRect(const QPoint& topLeft, const QSize& size, int stick, const QRect& workArea);

struct PopupDrag {
  QRect rect;
  int stick = kStickNone;
};

// The rectangle while dragging: the start rectangle moved by the cursor's offset, kept on
// screen, then snapped: when exactly two edges (one horizontal, one vertical) are within
// the snap distance of their work-area edges the notice goes into that corner and sticks
// there; otherwise nothing snaps and it sticks nowhere.
PopupDrag DragPopupRect(const QRect& start, const QPoint& offset, const QRect& workArea);

}  // namespace tarvolin::ui
