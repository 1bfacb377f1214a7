#pragma once
// A small picture of an icon or bitmap file named by a record: any format Qt reads (.ico, .bmp,
// .png, .svg, ...), scaled to fit the control and keeping its aspect. A file that cannot be read
// shows an empty preview; no error is ever raised.
#include <QImage>
#include <QString>
#include <QWidget>

namespace qb {

class IconPreview : public QWidget {
    Q_OBJECT
public:
    explicit IconPreview(QWidget* parent = nullptr);

    // Show the file; a blank name or an unreadable file empties the preview.
    void showFile(const QString& path);
    void clear();

    QString file() const { return file_; }
    // The picture as drawn (already fitted to the control); null when empty.
    const QImage& image() const { return image_; }
    bool isEmpty() const { return image_.isNull(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void load();
    QString file_;
    QImage image_;
};

// Reads the largest picture a file holds, scaled to fit `box` keeping its aspect; null when the
// file cannot be read or belongs to the database in use.
QImage readFittedImage(const QString& path, const QSize& box);

} // namespace qb
