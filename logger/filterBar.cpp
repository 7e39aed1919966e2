/*
 * Builds a row of filter controls: one check box per event type, source and text fields, a count
 * label, a hidden follow toggle and an export button. Filter() snapshots them as a TEventFilter
 * and sends it with FilterChanged. A check box emits at once. Typing restarts a single-shot timer,
 * so a filter is sent only after a pause of kTypingSettleMs. Filter() reads the widgets live on
 * every call.
 */
#include "logger/filterBar.h"

#include "logger/core/eventSymbol.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

TFilterBar::TFilterBar(QWidget* parent)
    : QWidget(parent)
    , m_settle(new QTimer(this))
{
    setObjectName(QStringLiteral("filterBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(6);
    // code indexes both EventTypeTable and cbTypes. All boxes start checked, so the first filter
    // lets every type through.
    for (int code = 0; code < kEventTypeCount; ++code) {
        auto* box = new QCheckBox(QString::fromLatin1(EventTypeTable[size_t(code)].Name), this);
        box->setObjectName(QStringLiteral("cbType%1").arg(code));
        box->setChecked(true);
        // The icon is tinted with the window text colour as it stands at construction.
        box->setIcon(EventSymbolIcon(code, palette().color(QPalette::WindowText)));
        cbTypes[size_t(code)] = box;
        row->addWidget(box);
        // The whole filter is re-read, not just the box that was toggled.
        connect(box, &QCheckBox::toggled, this, [this] { emit FilterChanged(Filter()); });
    }
    etSource = new QLineEdit(this);
    etSource->setObjectName(QStringLiteral("etSource"));
    etSource->setPlaceholderText(QStringLiteral("Source name or IP"));
    etSource->setClearButtonEnabled(true);
    etText = new QLineEdit(this);
    etText->setObjectName(QStringLiteral("etText"));
    etText->setPlaceholderText(QStringLiteral("Any text"));
    etText->setClearButtonEnabled(true);
    etSource->setToolTip(QStringLiteral("Show the alarms whose source name or address holds this text"));
    etText->setToolTip(QStringLiteral("Show the alarms with this text in any column"));
    // A placeholder is no name for a screen reader.
    etSource->setAccessibleName(QStringLiteral("Filter by source"));
    etText->setAccessibleName(QStringLiteral("Filter by text"));
    // Ctrl+F: to the text filter from anywhere in the window.
    auto* find = new QShortcut(QKeySequence::Find, this);
    // The shortcut belongs to the bar, but WindowShortcut lets it fire anywhere in the window.
    // selectAll makes the next keystroke replace the old text.
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        etText->setFocus(Qt::ShortcutFocusReason);
        etText->selectAll();
    });
    // Stretch factors 3 and 2 give the source field more of the spare width.
    row->addWidget(etSource, 3);
    row->addWidget(etText, 2);
    lbCount = new QLabel(this);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    row->addWidget(lbCount);
    btnFollow = new QToolButton(this);
    btnFollow->setObjectName(QStringLiteral("btnFollow"));
    btnFollow->setCheckable(true);
    btnFollow->setChecked(true);
    // Checked yet hidden; nothing in this file shows it.
    btnFollow->hide();
    row->addWidget(btnFollow);
    btnExport = new QToolButton(this);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    btnExport->setText(QStringLiteral("Export..."));
    btnExport->setToolTip(QStringLiteral("Save the rows shown as a log file (CSV)"));
    btnExport->setAutoRaise(true);
    row->addWidget(btnExport);

    m_settle->setSingleShot(true);
    // start() on a running timer restarts it. Typing "abc" quickly therefore emits once,
    // kTypingSettleMs after the "c".
    m_settle->setInterval(kTypingSettleMs);
    connect(m_settle, &QTimer::timeout, this, [this] { emit FilterChanged(Filter()); });
    // qOverload<> selects the argument-free start(), so textChanged's QString is dropped.
    connect(etSource, &QLineEdit::textChanged, m_settle, qOverload<>(&QTimer::start));
    connect(etText, &QLineEdit::textChanged, m_settle, qOverload<>(&QTimer::start));
}

TEventFilter TFilterBar::Filter() const
{
    TEventFilter f;
    for (int code = 0; code < kEventTypeCount; ++code)
        f.types[size_t(code)] = cbTypes[size_t(code)]->isChecked();
    // Trimming means surrounding spaces don't count; a field of only spaces gives an empty string.
    f.source = etSource->text().trimmed();
    f.text = etText->text().trimmed();
    return f;
}

void TFilterBar::ShowCount(qint64 shown, qint64 total)
{
    // For example: "12 of 40".
    lbCount->setText(QStringLiteral("%1 of %2").arg(shown).arg(total));
}
