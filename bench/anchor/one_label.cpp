// The start-up bench's anchor: a bare Qt Widgets program showing one label, linked to Qt Widgets
// only. It prints "shown" once its first paint has reached the screen: from a zero timer started
// by that paint, as the program's own trace does.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>

namespace {

class Label final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QLabel::paintEvent(e);
        if (reported_)
            return;
        reported_ = true;
        QTimer::singleShot(0, this, [] {
            std::puts("shown");
            std::fflush(stdout);
        });
    }

private:
    bool reported_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Label label(QStringLiteral("Larkspur"));
    label.show();
    return app.exec();
}
