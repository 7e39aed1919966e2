/*
 * Draws a state's triangle into a square pixmap and caches one icon per state and colour, holding
 * the normal size and double the size for high-density screens.
 */
#include "logger/core/conditionSymbol.h"

#include "logger/core/eventSymbol.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap Draw(TConditionState state, const QColor& color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A sixth of the size is left clear on each side, and the triangle spans the square inside
    // that margin.
    const qreal m = size / 6.0; // margin
    const qreal s = size - 2 * m;
    QPainterPath path;
    if (state == TConditionState::ClearedUnacknowledged) {
        path.moveTo(m, m + s);
        path.lineTo(m + s, m + s);
        path.lineTo(m + s / 2, m);
    } else {
        path.moveTo(m, m);
        path.lineTo(m + s, m);
        path.lineTo(m + s / 2, m + s);
    }
    path.closeSubpath();
    if (state == TConditionState::ActiveAcknowledged) {
        p.setPen(QPen(color, std::max(1.5, size / 8.0)));
        p.drawPath(path);
    } else {
        p.fillPath(path, color);
    }
    return pixmap;
}

} // namespace

QIcon ConditionSymbolIcon(TConditionState state, const QColor& color)
{
    static QHash<quint64, QIcon> cache;
    // The state goes in the upper half and the ARGB colour in the lower, so a changed event colour
    // gets a newly drawn icon.
    const quint64 key = (quint64(state) << 32) | color.rgba();
    auto it = cache.find(key);
    if (it == cache.end()) {
        QIcon icon;
        icon.addPixmap(Draw(state, color, kEventSymbolSize));
        icon.addPixmap(Draw(state, color, 2 * kEventSymbolSize));
        it = cache.insert(key, icon);
    }
    return *it;
}
