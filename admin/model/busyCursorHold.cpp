/*
 * Holds the busy cursor from construction until Release or deletion.
 */
#include "admin/model/busyCursorHold.h"

TBusyCursorHold::TBusyCursorHold(QObject* parent)
    : QObject(parent)
    , m_cursor(std::in_place)
{
}

void TBusyCursorHold::Release()
{
    m_cursor.reset();
}
