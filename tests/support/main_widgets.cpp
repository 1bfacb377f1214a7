// The main of the test programs that run widgets: Qt's dialogs are the default, as in the program.
#include "dialogs/dialogs.h"
#include "support/test_registry.h"
#include "ui/qt_dialogs.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qb::setDefaultDialogs(&qb::qtDialogs());
    return qbtest::runRegistered(argc, argv);
}
