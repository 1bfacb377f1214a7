#pragma once
// The list control of the text viewer: one column of rows of one height, no header, any number of
// rows. Rows are placed by arithmetic and asked for only when they come into view, and the list
// scrolls by row rather than by pixel, so that no row count is too large for it and no step of its
// work grows with the count. Screen readers find its rows as the list's children
// (viewer_list_accessible.h), and are told when the current row moves.
#include <QAbstractScrollArea>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qb {

class ViewerList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using RowText = std::function<QString(int64_t row)>;
    // Asked before rows are read and again after: false when the rows cannot be shown now (their
    // file changed; the viewer reads it again and gives the list new rows).
    using RowsGuard = std::function<bool()>;

    explicit ViewerList(QWidget* parent = nullptr);

    // Another set of rows: shown from the top, nothing highlighted.
    void setRows(int64_t count, RowText text, RowsGuard guard = {});
    // More rows of the same set (a load going on).
    void setRowCount(int64_t count);
    int64_t rowCount() const { return count_; }
    // The row's text as shown.
    QString rowText(int64_t row) const;

    // The highlighted row; -1 when there is none.
    int64_t currentRow() const { return current_; }
    void setCurrentRow(int64_t row);
    int64_t topRow() const { return top_; }
    // The row shown at the top, as near to `row` as the rows allow.
    void setTopRow(int64_t row) { setTop(row); }
    // Brings the row into view, moving as little as it can.
    void scrollToRow(int64_t row);
    // Rows that fit into the visible part, the last one perhaps only partly; at least 1.
    int visibleRows() const;
    int rowHeight() const;

signals:
    void currentRowChanged(qint64 row);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A row as read, laid out once: painting it again only draws its glyphs.
    struct Row {
        int64_t row = -1;
        QStaticText text;
        int width = 0;
    };
    Row makeRow(int64_t row, const QString& text) const;
    int wholeRows() const;
    int64_t maxTop() const;
    void setTop(int64_t top);
    void fetchRows();  // the rows in view, read and measured once
    void updateBars(); // the thumbs from the top row and the widest row seen
    void onBarMoved(int value);
    void warm();
    void announceCurrent();
    int64_t rowAt(int y) const;

    RowText text_;
    RowsGuard guard_;
    int64_t count_ = 0;
    int64_t top_ = 0;
    int64_t current_ = -1;
    int widest_ = 0; // the widest row drawn since the rows were set
    std::vector<Row> rows_;
    bool settingBars_ = false;
    bool warmed_ = false;
};

} // namespace qb
