// The main of the test programs that run no widgets.
#include "support/test_registry.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        status = qbtest::runRegistered(argc, argv);
    }
    qbtest::awaitOtherThreadsGone();
    return status;
}
