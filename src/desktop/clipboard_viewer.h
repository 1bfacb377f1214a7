#pragma once
// A small window that shows what the clipboard holds (text or an image) and follows its changes.
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace qb {

class ClipboardViewer : public QWidget {
    Q_OBJECT
public:
    explicit ClipboardViewer(QWidget* parent = nullptr);
    // What is shown: "text", "image" or "empty".
    QString showing() const;
    QString shownText() const;
    QSize shownImageSize() const;

public slots:
    void refresh();

private:
    QStackedWidget* pages_;
    QPlainTextEdit* text_;
    QLabel* image_;
    QLabel* empty_;
};

// Opens the viewer, or raises it when it is open already; returns it.
ClipboardViewer* showClipboardViewer();

} // namespace qb
