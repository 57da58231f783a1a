/*
 * Each picture is laid out in units of a 16 by 16 grid and scaled by u to the pixmap's real size.
 * Painting starts with a dark fill and no outline, which suits the solid shapes; the cases that
 * draw strokes set their own pen, and switch the brush off where a path should stay open.
 */
#include "platform/gui/NavigatorGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "platform/gui/TDBNavigator.h"

namespace {

// The box's left top corner is (x, y); the tip sits at half height on the side pointed to. For
// nbFirst at u = 1 that is (6, 8), with the upright edge at x = 13.
void Triangle(QPainter& p, qreal x, qreal y, qreal w, qreal h, bool right)
{
    QPolygonF t;
    if (right) {
        t << QPointF(x, y) << QPointF(x + w, y + h / 2) << QPointF(x, y + h);
    } else {
        t << QPointF(x + w, y) << QPointF(x, y + h / 2) << QPointF(x + w, y + h);
    }
    p.drawPolygon(t);
}

} // namespace

QIcon NavigatorGlyphs::Glyph(TNavigateBtn button, int size)
{
    // A size below 8, zero or negative included, gives an 8 pixel picture.
    const int s = qMax(8, size);
    QPixmap pm(s, s);
    // A new pixmap's content is undefined until filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(20, 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const qreal u = s / 16.0; // drawn on a 16-unit grid
    switch (button) {
    case TNavigateBtn::nbFirst:
        p.drawRect(QRectF(3 * u, 3 * u, 2 * u, 10 * u));
        // Starts one unit after the bar, which ends at 5; nbLast mirrors this.
        Triangle(p, 6 * u, 3 * u, 7 * u, 10 * u, false);
        break;
    case TNavigateBtn::nbPrior:
        Triangle(p, 4.5 * u, 3 * u, 7 * u, 10 * u, false);
        break;
    case TNavigateBtn::nbNext:
        Triangle(p, 4.5 * u, 3 * u, 7 * u, 10 * u, true);
        break;
    case TNavigateBtn::nbLast:
        Triangle(p, 3 * u, 3 * u, 7 * u, 10 * u, true);
        p.drawRect(QRectF(11 * u, 3 * u, 2 * u, 10 * u));
        break;
    case TNavigateBtn::nbInsert:
        p.drawRect(QRectF(3 * u, 7 * u, 10 * u, 2 * u));
        p.drawRect(QRectF(7 * u, 3 * u, 2 * u, 10 * u));
        break;
    case TNavigateBtn::nbDelete:
        p.drawRect(QRectF(3 * u, 7 * u, 10 * u, 2 * u));
        break;
    case TNavigateBtn::nbEdit: {
        QPolygonF up;
        up << QPointF(3 * u, 11 * u) << QPointF(8 * u, 4 * u) << QPointF(13 * u, 11 * u);
        p.drawPolygon(up);
        break;
    }
    case TNavigateBtn::nbPost: {
        QPen pen(QColor(0, 120, 0), 2.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // drawPath would otherwise fill the area between the tick's ends.
        p.setBrush(Qt::NoBrush);
        QPainterPath check;
        check.moveTo(3 * u, 8.5 * u);
        check.lineTo(6.5 * u, 12 * u);
        check.lineTo(13 * u, 4 * u);
        p.drawPath(check);
        break;
    }
    case TNavigateBtn::nbCancel: {
        QPen pen(QColor(170, 0, 0), 2.2 * u, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(4 * u, 4 * u), QPointF(12 * u, 12 * u));
        p.drawLine(QPointF(12 * u, 4 * u), QPointF(4 * u, 12 * u));
        break;
    }
    case TNavigateBtn::nbRefresh: {
        QPen pen(ink, 1.8 * u, Qt::SolidLine, Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF r(3.5 * u, 3.5 * u, 9 * u, 9 * u);
        // Angles are in sixteenths of a degree, counterclockwise from three o'clock: the arc runs
        // from 60 to 340, leaving an 80 degree gap at the right.
        p.drawArc(r, 60 * 16, 280 * 16);
        // The arrow head at the arc's start, pointing along the turn.
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        QPolygonF head;
        head << QPointF(9 * u, 1.5 * u) << QPointF(13 * u, 4 * u) << QPointF(9 * u, 6.5 * u);
        p.drawPolygon(head);
        break;
    }
    }
    // Painting has to be finished before the pixmap is handed to the icon.
    p.end();
    return QIcon(pm);
}
