/*
 * Runs the server search dialog. After the window's first activation, or a 200 ms fallback after
 * showing, StartSearch starts a TEnumThread whose devscan callback reaches this dialog's
 * TSearchSession. On the search thread the session appends each new record to the caller's list
 * and queues its display texts to AddFoundServer on the user-interface thread. Timer1 counts the
 * ticks that end the search, while the animation timer turns the magnifier. The ticks, Stop,
 * Escape and the close event all end in done, which sets the shared stop flag and waits for the
 * worker before the dialog closes.
 */
#include "admin/discovery/frmSearch.h"

#include "admin/discovery/Iphelp.h"
#include "admin/discovery/ioSearchSession.h"
#include "admin/discovery/ioSearchThread.h"
#include "admin/discovery/searchAdapters.h"
#include "admin/model/ioAppGlobals.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <thread>

namespace {
// Delay between activation and StartSearch, also used as the fallback delay in showEvent.
constexpr int kAutoStartMs = 200;
constexpr int kTickMs = 500;
// Overwritten in StartSearch by TicksLeft, which starts at the same count.
constexpr int kTicks = 3;
constexpr int kAnimationMs = 90;
constexpr QSize kClientSize(598, 311);
const QColor kPaleYellow(0xFF, 0xFF, 0xE1);

enum TColumn { colNumber, colServer, colAddress, colMac, colDescription, colCount };
} // namespace

TfmSearch::TfmSearch(QWidget* owner, QList<IONODE*>* resultList)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ResultList(resultList)
{
    setObjectName(QStringLiteral("fmSearch"));
    setWindowTitle(QStringLiteral("Auto Searching for Twinlane I/O Server(s)  ..."));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kClientSize);

    // The handover lambda runs on the search thread, so it builds plain strings there and sends
    // only those across. The queued call delivers them to AddFoundServer later, on this object's
    // thread.
    session = std::make_unique<TSearchSession>(resultList, [this](const IONODE& r) {
        // Search thread: only texts cross over, queued in answer order.
        const QStringList texts { CatalogueText(ModelNames, r.ModelIndex), r.Address, r.MacAddress,
            CatalogueText(ModelDescriptions, r.ModelIndex) };
        QMetaObject::invokeMethod(
            this, [this, texts] { AddFoundServer(texts); }, Qt::QueuedConnection);
    });

    Animate1 = new QLabel(this);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setFixedSize(40, 40);
    Animate1->setAlignment(Qt::AlignCenter);
    lbFound = new QLabel(QStringLiteral("0"), this);
    lbFound->setObjectName(QStringLiteral("lbFound"));
    {
        QFont f = lbFound->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 1.6);
        lbFound->setFont(f);
    }
    lbFound->setStyleSheet(QStringLiteral("color: red;"));
    // Room for three digits, so the count does not jump as it grows.
    lbFound->setMinimumWidth(lbFound->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    lbFound->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label2 = new QLabel(QStringLiteral("I/O server(s) were found !"), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    lvEnum = new QTableWidget(0, colCount, this);
    lvEnum->setObjectName(QStringLiteral("lvEnum"));
    lvEnum->setAccessibleName(QStringLiteral("I/O servers found"));
    lvEnum->setHorizontalHeaderLabels({ QStringLiteral("#"), QStringLiteral("I/O Server"),
        QStringLiteral("IP Address / Port"), QStringLiteral("MAC Address / Unit ID"), QStringLiteral("Description") });
    // The set widths, widened where this font needs more for a full
    // address or MAC text or the caption.
    const int widths[] = { 40, 70, 120, 120 };
    const QString widest[] = { QStringLiteral("000"), QStringLiteral("I/O Server"), QStringLiteral("IP Address / Port"),
        QStringLiteral("MAC Address / Unit ID") };
    const QFontMetrics fm(lvEnum->font());
    // Only the first four columns get a set width; Description is left to the header's stretch, so
    // it fills whatever is left of the table.
    for (int c = 0; c < colDescription; ++c) {
        // Each width is the set one or the caption text plus 14 pixels of margin, whichever is
        // larger. For example, # takes 40 unless "000" plus 14 is wider in this font.
        int w = std::max(widths[c], fm.horizontalAdvance(widest[c]) + 14);
        if (c == colAddress)
            w = std::max(w, fm.horizontalAdvance(QStringLiteral("192.168.127.254")) + 14);
        if (c == colMac)
            w = std::max(w, fm.horizontalAdvance(QStringLiteral("DD-DD-DD-DD-DD-DD")) + 14);
        lvEnum->setColumnWidth(c, w);
    }
    lvEnum->horizontalHeader()->setStretchLastSection(true);
    lvEnum->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lvEnum->horizontalHeader()->setHighlightSections(false);
    lvEnum->verticalHeader()->setVisible(false);
    lvEnum->verticalHeader()->setDefaultSectionSize(lvEnum->fontMetrics().height() + 4);
    lvEnum->setShowGrid(true);
    lvEnum->setWordWrap(false);
    lvEnum->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvEnum->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvEnum->setSelectionMode(QAbstractItemView::SingleSelection);
    lvEnum->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        QPalette p = lvEnum->palette();
        p.setColor(QPalette::Base, kPaleYellow);
        lvEnum->setPalette(p);
    }

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setAccessibleName(QStringLiteral("Search progress"));
    // A placeholder range; StartSearch sets the range again from TicksLeft.
    ProgressBar1->setRange(0, kTicks);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    btnStop = new QPushButton(QStringLiteral("Stop"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    // Stays disabled until StartSearch. Escape and the close event check it, so the dialog cannot
    // be ended before the search has begun.
    btnStop->setEnabled(false);
    btnStop->setAutoDefault(false);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setFixedWidth(300);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setFixedWidth(50);
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1);

    auto* top = new QHBoxLayout;
    top->addWidget(Animate1);
    top->addWidget(lbFound);
    top->addSpacing(6);
    top->addWidget(Label2);
    top->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ProgressBar1, 1);
    bottom->addWidget(btnStop);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 6, 8, 4);
    body->addLayout(top);
    body->addWidget(lvEnum, 1);
    body->addLayout(bottom);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(body, 1);
    outer->addWidget(StatusBar1);

    TimerAuto = new QTimer(this);
    TimerAuto->setInterval(kAutoStartMs);
    Timer1 = new QTimer(this);
    Timer1->setInterval(kTickMs);
    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(kAnimationMs);
    // Firing starts the search, and StartSearch stops this timer at once, so it acts as a single
    // shot.
    connect(TimerAuto, &QTimer::timeout, this, &TfmSearch::StartSearch);
    connect(Timer1, &QTimer::timeout, this, &TfmSearch::Timer1Timer);
    connect(m_animationTimer, &QTimer::timeout, this, &TfmSearch::TurnAnimation);
    connect(btnStop, &QPushButton::clicked, this, &TfmSearch::btnStopClick);
    // Draws the first frame at once, so the label is not empty before the animation timer starts.
    TurnAnimation();
}

TfmSearch::~TfmSearch()
{
    // Not shown, or taken down without closing: the worker still ends first.
    if (session)
        session->StopSearch = true;
    // Runs while the session still exists: members are destroyed only after this body, and the
    // worker holds a pointer to session->StopSearch. After done has run, SearchThread is already
    // null and this returns at once.
    WaitForSearchThread();
}

bool TfmSearch::StopRequested() const
{
    return session->StopSearch.load();
}

bool TfmSearch::event(QEvent* e)
{
    // m_activated is shared with the showEvent fallback, so only the first of the two starts
    // TimerAuto.
    if (e->type() == QEvent::WindowActivate && !m_activated) {
        m_activated = true;
        TimerAuto->start();
    }
    return QDialog::event(e);
}

void TfmSearch::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Centred on the main window, which is not its owner.
    QWidget* main = parentWidget() ? parentWidget()->window() : MainWindowLinks.window;
    if (main && main->isVisible()) {
        QRect frame = frameGeometry();
        frame.moveCenter(main->frameGeometry().center());
        move(frame.topLeft());
    }
    // Offscreen and some window managers never activate a window.
    QTimer::singleShot(kAutoStartMs, this, [this] {
        if (!m_activated) {
            m_activated = true;
            TimerAuto->start();
        }
    });
}

void TfmSearch::StartSearch()
{
    TimerAuto->stop();
    // Guards against a second start, and against a start after done has begun closing.
    if (m_started || m_closing)
        return;
    m_started = true;
    m_animationTimer->start();
    StatusPanel0->setText(QStringLiteral("Search for Twinlane modules..."));
    // With TicksLeft at 3, the bar reaches full after the third 500 ms tick.
    ProgressBar1->setRange(0, TicksLeft);
    ProgressBar1->setValue(0);
    // Only through the adapters the operator chose; with none chosen the
    // search is not made, and says so.
    const std::optional<QList<uint32_t>> interfaces = SearchInterfaceIndexes();
    if (interfaces && interfaces->isEmpty()) {
        StatusPanel0->setText(QStringLiteral("No adapter chosen: nothing searched"));
    } else if (LocalInterfaces && !LocalInterfaces->isEmpty()) {
        // Must come before the thread starts, because the static Callback reaches only the session
        // that is active. Without it, the first record would end the search.
        session->Activate();
        SearchThread = new TEnumThread(&TSearchSession::Callback); // options 1000 ms, 5 requests
        if (interfaces)
            SearchThread->Interfaces = *interfaces;
        SearchThread->StopFlag = &session->StopSearch;
        SearchThread->Start();
    }
    // The ticks run even when nothing is searched, so the dialog still closes by itself.
    Timer1->start();
    btnStop->setEnabled(true);
}

void TfmSearch::Timer1Timer()
{
    // With 500 ms ticks, the bar steps at 500, 1000 and 1500 ms, bringing TicksLeft to 0. The
    // fourth tick, about 2000 ms after the start, closes the dialog as Accepted.
    if (TicksLeft == 0 || StopRequested()) {
        Timer1->stop();
        done(QDialog::Accepted);
        return;
    }
    ProgressBar1->setValue(ProgressBar1->value() + 1);
    --TicksLeft;
}

void TfmSearch::btnStopClick()
{
    btnStop->setEnabled(false);
    session->StopSearch = true;
    done(QDialog::Rejected);
}

void TfmSearch::reject()
{
    // Before the search starts, or while closing, Escape does nothing. QDialog::reject is never
    // called, so only done closes the dialog.
    if (btnStop->isEnabled() && !m_closing)
        btnStopClick();
}

void TfmSearch::closeEvent(QCloseEvent* e)
{
    // No frame buttons: only the ticks and Stop end the dialog.
    if (m_closing || !btnStop->isEnabled()) {
        e->ignore();
        return;
    }
    // The event is always refused; when closing is allowed, it goes through btnStopClick, which
    // calls done.
    e->ignore();
    btnStopClick();
}

void TfmSearch::done(int result)
{
    // WaitForSearchThread pumps events, so a tick, Stop or close can arrive again while done is
    // waiting. The flag makes the first call the only one.
    if (m_closing)
        return;
    m_closing = true;
    // Set before the wait, so TakeRecord returns 0 and the worker skips any remaining interfaces.
    session->StopSearch = true;
    TimerAuto->stop();
    Timer1->stop();
    WaitForSearchThread();
    // Stopped only after the wait, so the magnifier keeps turning while events are pumped.
    m_animationTimer->stop();
    QDialog::done(result);
}

void TfmSearch::WaitForSearchThread()
{
    if (!SearchThread)
        return;
    // Pumps events while waiting, so queued rows and repaints keep arriving. The 1 ms sleep keeps
    // the loop from spinning at full speed.
    while (!SearchThread->Done.load()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The TEnumThread destructor joins the finished thread.
    delete SearchThread;
    SearchThread = nullptr;
    // Rows handed over just before the end are still listed.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TfmSearch::AddFoundServer(const QStringList& texts)
{
    const int row = lvEnum->rowCount();
    lvEnum->insertRow(row);
    // The row number is 1-based. QStringList::value gives an empty string for a missing index, so
    // a short list leaves cells blank.
    const QStringList cells { QString::number(row + 1), texts.value(0), texts.value(1), texts.value(2),
        texts.value(3) };
    for (int c = 0; c < colCount; ++c) {
        auto* item = new QTableWidgetItem(cells.at(c));
        // Leaves out Qt::ItemIsEditable, so cells can only be selected.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        lvEnum->setItem(row, c, item);
    }
    lvEnum->scrollToBottom();
    lbFound->setText(QString::number(lvEnum->rowCount()));
    emit rowAdded(lvEnum->rowCount());
}

void TfmSearch::TurnAnimation()
{
    // A magnifier circling while the search runs.
    static const QPixmap glass = QIcon(QStringLiteral(":/icons/search.png")).pixmap(24, 24);
    QPixmap frame(36, 36);
    frame.fill(Qt::transparent);
    {
        QPainter p(&frame);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const double rad = m_animationAngle * M_PI / 180.0;
        // The glass centre moves on a circle of radius 5 around the middle of the 36x36 frame. At
        // angle 0 the centre is (23,18), and the 24x24 glass is drawn at (11,6), so it stays
        // inside the frame.
        const QPointF centre(18 + 5 * std::cos(rad), 18 + 5 * std::sin(rad));
        p.drawPixmap(QPointF(centre.x() - 12, centre.y() - 12), glass);
    }
    Animate1->setPixmap(frame);
    // Steps of 30 degrees give 12 frames per turn, which is about 1080 ms per circle at 90 ms a
    // frame.
    m_animationAngle = (m_animationAngle + 30) % 360;
}
