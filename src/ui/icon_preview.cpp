#include "ui/icon_preview.h"

#include "store/database_files.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>

namespace qb {

QImage readFittedImage(const QString& path, const QSize& box)
{
    // A file of the database in use is never opened: closing it would drop the engine's locks.
    if (path.trimmed().isEmpty() || box.isEmpty() || !QFileInfo(path).isFile() ||
        isDatabaseFile(QFile::encodeName(path).toStdString()))
        return {};
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // A backstop for formats whose header tells no size; the budget below is the rule.
    reader.setAllocationLimit(256); // MB
    if (!reader.canRead())
        return {};
    // The stored size, from the header: a huge picture is refused before anything is decoded
    // (a decoder may inflate the whole picture even when asked for a small one).
    const auto tooLarge = [](QSize s) { return s.isValid() && qint64(s.width()) * s.height() > PreviewPixelLimit; };

    // Icon files hold several sizes; the largest within the budget scales down best.
    int best = reader.currentImageNumber();
    QSize bestSize = reader.size();
    if (tooLarge(bestSize))
        bestSize = QSize();
    if (reader.imageCount() > 1) {
        for (int i = 0; i < reader.imageCount(); ++i) {
            if (!reader.jumpToImage(i))
                break;
            const QSize s = reader.size();
            if (s.isValid() && !tooLarge(s) &&
                (!bestSize.isValid() ||
                 qint64(s.width()) * s.height() > qint64(bestSize.width()) * bestSize.height())) {
                best = i;
                bestSize = s;
            }
        }
        reader.jumpToImage(best);
    }
    if (!bestSize.isValid() && tooLarge(reader.size()))
        return {};

    // Scalable and large pictures are decoded straight at the size shown, where the format allows.
    if (bestSize.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        QSize fitted = bestSize.scaled(box, Qt::KeepAspectRatio);
        if (fitted.isEmpty())
            fitted = QSize(1, 1);
        reader.setScaledSize(fitted);
    }
    QImage img = reader.read();
    if (img.isNull())
        return {};
    if (img.size() != img.size().scaled(box, Qt::KeepAspectRatio))
        img = img.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return img;
}

IconPreview::IconPreview(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(&watcher_, &QFutureWatcher<QImage>::finished, this, &IconPreview::decoded);
}

void IconPreview::showFile(const QString& path)
{
    file_ = path.trimmed();
    load();
}

void IconPreview::clear()
{
    ++*latest_; // a decode under way is not shown
    file_.clear();
    image_ = QImage();
    loading_ = false;
    update();
}

QSize IconPreview::sizeHint() const
{
    return QSize(32, 32);
}

void IconPreview::load()
{
    // Off the GUI thread: the header alone can take long to read (an SVG is parsed whole), and a
    // picture within the budget can still take a while to decode. A decode whose file is no longer
    // the one asked for by the time it would start is skipped.
    const int serial = ++*latest_;
    const QSize box = (QSizeF(contentsRect().size()) * devicePixelRatioF()).toSize();
    auto promise = std::make_shared<QPromise<QImage>>();
    loading_ = true;
    watcher_.setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, path = file_, box, serial, latest = latest_] {
        promise->start();
        promise->addResult(latest->load() == serial ? readFittedImage(path, box) : QImage());
        promise->finish();
    });
}

void IconPreview::decoded()
{
    // Only the decode of the file last asked for reaches here: setFuture() drops the others.
    if (!loading_)
        return;
    loading_ = false;
    const QFuture<QImage> future = watcher_.future();
    image_ = future.resultCount() > 0 ? future.result() : QImage();
    if (!image_.isNull())
        image_.setDevicePixelRatio(devicePixelRatioF());
    update();
    emit pictureShown();
}

void IconPreview::resizeEvent(QResizeEvent*)
{
    if (!file_.isEmpty())
        load();
}

void IconPreview::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter p(this);
    const QSize shown = (QSizeF(image_.size()) / image_.devicePixelRatio()).toSize();
    QRect r(QPoint(0, 0), shown);
    r.moveCenter(contentsRect().center());
    p.drawImage(r, image_);
}

} // namespace qb
