#pragma once
// The board of links that are down, below the event table: one row per
// condition in its state's colour and symbol, a filter by source, and
// acknowledgement of the selected conditions or of all shown, by mouse or
// keyboard (Enter in the board acknowledges the selected rows; the buttons'
// mnemonics from anywhere in the window).
#include <QModelIndexList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class TConditionBoard;
class TConditionFilterModel;

class TBoardPanel : public QWidget {
    Q_OBJECT
public:
    // Durations and colours are redrawn this often.
    static constexpr int kRefreshMs = 1000;
    // The count is redrawn at most this often while alarms arrive.
    static constexpr int kCountRefreshMs = 250;

    TBoardPanel(TConditionBoard* board, QWidget* parent = nullptr);

    QTableView* xgBoard;
    QLineEdit* etBoardSource;
    QPushButton* btnAck;
    QPushButton* btnAckAll;
    QLabel* lbBoardCount;

    // The selected conditions; the conditions shown.
    void btnAckClick();
    void btnAckAllClick();

    TConditionFilterModel* FilterModel() const { return m_filter; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void etBoardSourceChange(const QString& text);
    QList<quint64> Keys(const QModelIndexList& rows) const; // condition keys
    void CountLater();
    void ShowCount();
    void EnableButtons();

    TConditionBoard* m_board;
    TConditionFilterModel* m_filter;
    QTimer* m_refresh;
    QTimer* m_countLater;
};
