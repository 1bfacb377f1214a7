#pragma once
// A small picture of an icon or bitmap file named by a record: any format Qt reads (.ico, .bmp,
// .png, .svg, ...), scaled to fit the control and keeping its aspect. A file that cannot be read,
// or whose stored size passes the pixel budget, shows an empty preview; no error is ever raised.
// Files are decoded off the GUI thread, so a large picture never holds the program up.
#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

namespace qb {

class IconPreview : public QWidget {
    Q_OBJECT
public:
    explicit IconPreview(QWidget* parent = nullptr);

    // Show the file; a blank name or an unreadable file empties the preview. The picture follows
    // once decoded (pictureShown()); a later call wins over a decode still under way.
    void showFile(const QString& path);
    void clear();

    QString file() const { return file_; }
    // The picture as drawn (already fitted to the control); null when empty.
    const QImage& image() const { return image_; }
    bool isEmpty() const { return image_.isNull(); }
    // A decode is under way for the file last shown.
    bool isLoading() const { return loading_; }

    QSize sizeHint() const override;

signals:
    // The picture of the file last asked for is in place (or the preview is empty).
    void pictureShown();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void load();
    void decoded();
    QString file_;
    QImage image_;
    QFutureWatcher<QImage> watcher_;
    std::shared_ptr<std::atomic<int>> latest_ = std::make_shared<std::atomic<int>>(0);
    bool loading_ = false;
};

// Pictures whose stored size has more pixels than this are not decoded (8192 x 4096): half of what
// the decoder's own allocation limit lets through, so that this budget, not the decoder, decides.
constexpr qint64 PreviewPixelLimit = qint64(32) << 20;

// Reads the largest picture a file holds, scaled to fit `box` keeping its aspect; null when the
// file cannot be read, belongs to the database in use or its stored size passes
// PreviewPixelLimit.
QImage readFittedImage(const QString& path, const QSize& box);

} // namespace qb
