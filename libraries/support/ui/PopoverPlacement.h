#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace ferrow {

// The side of its anchor on which a popover asks to open.
enum class PopoverEdge {
    below, // under the anchor, centred on it
    right, // to the right of the anchor, centred on it vertically
};

// Where a popover of `size` opens next to `anchor` (global coordinates) inside `area` (the
// available part of the anchor's screen): on the edge asked for when it fits there, else on the
// opposite edge when it fits there; then moved along that edge, and across it if need be, until
// it lies inside the area. In an area smaller than the popover its top left corner stays inside.
// Every popover of the programs opens by this one rule.
QPoint popoverPosition(const QRect &anchor, const QSize &size, PopoverEdge edge, const QRect &area);

// Moves `popover` (a top-level popup) next to `anchor` by that rule, on the screen under the
// anchor, and shows it. A popover never resized gets its preferred size first.
void showPopover(QWidget *popover, QWidget *anchor, PopoverEdge edge);

} // namespace ferrow
