#pragma once
// The hourglass held for part of an operation: taken on the window thread
// when the operation starts, given back by one of its window steps, and at
// the latest when the operation (its parent) goes.
#include "common/busyCursor.h"

#include <QObject>
#include <optional>

class TBusyCursorHold : public QObject {
public:
    explicit TBusyCursorHold(QObject* parent);
    void Release();

private:
    std::optional<TBusyCursor> m_cursor;
};
