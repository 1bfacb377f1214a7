// The peer program a test runs, as its build names it (quillbox_test's PEER).
#include "support/peer.h"

namespace qbtest {

QString peerProgram()
{
    return QStringLiteral(QB_PEER_PROGRAM);
}

} // namespace qbtest
