// The main of the test programs that run no widgets.
#include "support/test_registry.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return qbtest::runRegistered(argc, argv);
}
