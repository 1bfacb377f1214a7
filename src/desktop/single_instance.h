#pragma once
// One running copy per user and database: a lock file decides who is first, and a local socket lets
// a later copy on the same database ask the first to bring its window to the front. Copies on other
// databases have other names and run beside it. The socket is a Unix socket of the user's own,
// watched from the event loop.
#include <QDeadlineTimer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace qb {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,       // this copy runs: it holds the lock and listens
        Activated,   // another copy runs and was asked to come to the front
        Failed,      // another copy holds the lock but does not answer
        Unavailable, // no lock can be made here (its directory is gone or unwritable): no copy can be seen
    };

    // `name` keeps programs (and tests) apart; the files live in the user's runtime directory.
    explicit SingleInstance(const QString& name = QStringLiteral("quillbox"), QObject* parent = nullptr);
    // The name for the copies working on the database `key` (the same key for the same database,
    // however it was named): short and safe in a file name whatever the key holds.
    static QString nameFor(const QString& key);
    ~SingleInstance() override;

    // When `listenNow` is false the first copy calls listen() itself, for example once its window
    // is on screen (a later copy keeps trying to connect for a few seconds).
    Claim claim(bool listenNow = true);
    bool listen();
    // The copy is ending: later starts no longer reach it, and take over once it has gone.
    void stopListening();

    // Where the lock file and the socket live: the per-user runtime directory, else the temp dir.
    static QString directory();
    QString lockPath() const;
    QString socketPath() const;

signals:
    // A later copy asked this one to show itself.
    void activationRequested();

private:
    struct Request; // a later copy's connection, until its line has come
    bool askFirstToActivate(const QDeadlineTimer& deadline);
    void accept();
    void read(Request& request);
    void drop(Request& request);
    void closeServer();

    QString name_;
    QLockFile lock_;
    int server_ = -1; // the listening socket
    QSocketNotifier* serverNotifier_ = nullptr;
    std::vector<std::unique_ptr<Request>> requests_;
};

} // namespace qb
