// The main of the test programs that run widgets: Qt's dialogs and the waiting window are the
// defaults, as in the program.
#include "dialogs/dialogs.h"
#include "support/test_registry.h"
#include "ui/qt_dialogs.h"
#include "ui/waiting_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    int status = 0;
    {
        QApplication app(argc, argv);
        qb::setDefaultDialogs(&qb::qtDialogs());
        qb::setWaitingWindow(&qb::qtWaitingWindow());
        status = qbtest::runRegistered(argc, argv);
    }
    qbtest::awaitOtherThreadsGone();
    return status;
}
