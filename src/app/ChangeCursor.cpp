/*
 * Keeps at most one entry of its own on Qt's stack of override cursors: gForced remembers the
 * forced code, and a change pops the old entry before it pushes the new one.
 */
#include "app/ChangeCursor.h"

#include <QApplication>
#include <QCursor>

namespace {
TCursor gForced = crDefault;

Qt::CursorShape ShapeOf(TCursor cursor) {
    switch (cursor) {
        case crHourGlass:
            return Qt::WaitCursor;
        default:
            return Qt::ArrowCursor;
    }
}
}  // namespace

void SetForcedCursor(TCursor cursor) {
    if (cursor == gForced) {
        return;
    }
    if (gForced != crDefault) {
        QApplication::restoreOverrideCursor();
    }
    gForced = cursor;
    if (cursor != crDefault) {
        QApplication::setOverrideCursor(QCursor(ShapeOf(cursor)));
    }
}

TCursor ForcedCursor() {
    return gForced;
}
