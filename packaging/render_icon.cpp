// Draws the program's icon at one size, for the icon theme's fixed-size folders:
//   quillbox_render_icon <icon.svg> <out.png> <pixels>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

// Loads the SVG, paints it on a transparent square image and saves that as PNG, returning 2 for a
// wrong argument count and 1 for unusable input or a failed write.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: quillbox_render_icon <icon.svg> <out.png> <pixels>\n", stderr);
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    const int side = QString::fromLocal8Bit(argv[3]).toInt();
    // toInt() gives 0 for text that is not a number, so "abc" is refused here just like "0" or
    // "-5".
    if (!svg.isValid() || side <= 0) {
        std::fprintf(stderr, "quillbox_render_icon: cannot draw %s at %s pixels\n", argv[1], argv[3]);
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the areas the drawing leaves
    // uncovered would show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    // Painting has to be finished before the image is saved.
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "quillbox_render_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
