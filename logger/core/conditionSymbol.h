#pragma once
// The symbol of a condition's state, distinct in shape so that the state
// shows without telling colours apart: active a filled downward triangle,
// active and acknowledged the same triangle hollow, cleared a filled upward
// triangle (the shapes of Off-Line and On-Line in the event table).
#include "logger/core/condition.h"

#include <QColor>
#include <QIcon>

QIcon ConditionSymbolIcon(TConditionState state, const QColor& color);
