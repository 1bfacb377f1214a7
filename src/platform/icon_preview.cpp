#include "platform/icon_preview.h"

#include "platform/database_files.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

namespace qb {

QImage readFittedImage(const QString& path, const QSize& box)
{
    // A file of the database in use is never opened: closing it would drop the engine's locks.
    if (path.trimmed().isEmpty() || box.isEmpty() || !QFileInfo(path).isFile() ||
        isDatabaseFile(QFile::encodeName(path).toStdString()))
        return {};
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // A huge bitmap is not taken into memory whole for a 21-unit picture: it stays empty.
    reader.setAllocationLimit(64); // MB
    if (!reader.canRead())
        return {};

    // Icon files hold several sizes; the largest scales down best.
    int best = reader.currentImageNumber();
    QSize bestSize = reader.size();
    if (reader.imageCount() > 1) {
        for (int i = 0; i < reader.imageCount(); ++i) {
            if (!reader.jumpToImage(i))
                break;
            const QSize s = reader.size();
            if (s.isValid() && (!bestSize.isValid() || s.width() * s.height() > bestSize.width() * bestSize.height())) {
                best = i;
                bestSize = s;
            }
        }
        reader.jumpToImage(best);
    }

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
}

void IconPreview::showFile(const QString& path)
{
    file_ = path.trimmed();
    load();
}

void IconPreview::clear()
{
    file_.clear();
    image_ = QImage();
    update();
}

QSize IconPreview::sizeHint() const
{
    return QSize(32, 32);
}

void IconPreview::load()
{
    const qreal dpr = devicePixelRatioF();
    image_ = readFittedImage(file_, (QSizeF(contentsRect().size()) * dpr).toSize());
    if (!image_.isNull())
        image_.setDevicePixelRatio(dpr);
    update();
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
