#pragma once
// The paged list control: shows exactly the rows it is given and never scrolls by itself. The
// user's scrolling arrives as signals for the browse engine, which reads the next page and hands
// it back; the vertical thumb (0 to 100) is the engine's to set.
#include <QFrame>
#include <QString>
#include <QStringList>

#include <vector>

class QAbstractItemView;
class QScrollBar;
class QStandardItemModel;

namespace qb {

// One column of a list format such as "80L(4)|~Help Ids~C(0)@s20@": width in dialog units,
// alignment with its indent, a border on the right, a header with its own alignment, a picture.
struct ListFormatColumn {
    int width = 0;    // dialog units
    char align = 'L'; // L, R, C
    int indent = 0;   // dialog units
    bool rightBorder = false;
    QString header;
    char headerAlign = 'L';
    int headerIndent = 0;
    QString picture; // "@s20"
    int chars = 0;   // characters the picture shows; 0: all
};

// The columns of a format string; malformed parts are skipped.
std::vector<ListFormatColumn> parseListFormat(const QString& format);

// The keys a list captures for its window rather than moving or typing.
enum class AlertedKey { DoubleClick, Insert, Delete, CtrlEnter };

class PagedView;

class PagedList : public QFrame {
    Q_OBJECT
public:
    explicit PagedList(const QString& format, QWidget* parent = nullptr);
    ~PagedList() override;

    const std::vector<ListFormatColumn>& columns() const { return columns_; }

    // Whole rows the visible part shows, at least 1.
    int pageSize() const;
    // Shows these rows, one string per shown column (cut to the column's picture).
    void setRows(const std::vector<QStringList>& rows);
    int rowCount() const;
    QString cell(int row, int column) const; // row from 1
    // The whole text of a cell cut at its edge (what its tool tip shows), else empty.
    QString cellToolTip(int row, int column) const;

    // Highlighted row, 1 for the top row; 0 when there is none.
    int highlighted() const;
    void highlight(int row);

    // The engine's thumb, 0 to 100.
    void setThumb(int pos);
    int thumb() const { return thumb_; }

    void setWaitCursor(bool on);
    // Emits newSelection() from the event loop, after the current event.
    void postNewSelection();

    // The inner view (the widget that takes the focus and accepts drops) and the thumb's bar.
    QAbstractItemView* view() const;
    QScrollBar* thumbBar() const { return bar_; }

signals:
    void newSelection(); // the user highlighted another row
    void lineUp();
    void lineDown();
    void pageUp();
    void pageDown();
    void toTop();
    void toBottom();
    void thumbReleased(int pos); // 1 to 100
    void alertedKey(qb::AlertedKey key);
    void typed(const QString& character); // a printable character
    void focusReceived();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    friend class PagedView;
    void applyColumns();
    void fitHeaderText();
    void onBarAction(int action);
    void userHighlighted(int row);
    void showHighlight();
    int rowHeight() const;

    std::vector<ListFormatColumn> columns_;
    PagedView* view_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QScrollBar* bar_ = nullptr;
    int highlight_ = 1; // kept when fewer rows come, shown on the last row meanwhile
    int thumb_ = 0;
    bool waiting_ = false;
};

} // namespace qb
