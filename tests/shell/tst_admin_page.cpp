// The administrator's page of the README, run: every command of its section, in order, as a shell
// runs it, against a server of the test's own that speaks TLS and lets people in as the page's
// pg_hba.conf lines say, with the real program; then what the commands were to do is checked. So
// the page cannot go stale: a command that no longer works, or no longer does what the page says,
// fails here.
#include "data/context.h"
#include "store/text_qstring.h"
#include "support/test_registry.h"
#include "support/test_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qb;

namespace {

const QString section = QStringLiteral("## A team's database (for its administrator)");

// The section of the README, up to the next one of its rank.
QString pageText()
{
    QFile f(QStringLiteral(QUILLBOX_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString all = QString::fromUtf8(f.readAll());
    const qsizetype from = all.indexOf(section);
    if (from < 0)
        return {};
    const qsizetype to = all.indexOf(QStringLiteral("\n## "), from + section.size());
    return all.mid(from, to < 0 ? -1 : to - from);
}

// The commands of the page: each line of a code block that begins with "$ ", with the lines below
// it in the same block (a here-document's).
QStringList commands(const QString& page)
{
    static const QRegularExpression start(QStringLiteral("^( {4,})\\$ (.*)$"));
    QStringList out;
    const QStringList lines = page.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto m = start.match(lines[i]);
        if (!m.hasMatch())
            continue;
        const QString indent = m.captured(1);
        QString command = m.captured(2);
        while (i + 1 < lines.size() && lines[i + 1].startsWith(indent) && !lines[i + 1].trimmed().isEmpty() &&
               !start.match(lines[i + 1]).hasMatch())
            command += u'\n' + lines[++i].mid(indent.size());
        out << command;
    }
    return out;
}

// The page's pg_hba.conf lines.
QStringList hbaLines(const QString& page)
{
    QStringList out;
    for (const QString& line : page.split(u'\n'))
        if (line.startsWith(QStringLiteral("    hostssl ")))
            out << line.trimmed();
    return out;
}

struct Ran {
    int status = -1;
    QString output;
};

Ran bash(const QString& script, const QProcessEnvironment& env, const QString& folder)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    Ran r;
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.status = p.exitCode();
    }
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// A keyword's value in a connection string of the test cluster ("host=/tmp/... port=...").
QString setting(const std::string& conninfo, const QString& key)
{
    const QRegularExpression re("(^| )" + key + "=(\\S+)");
    return re.match(QString::fromStdString(conninfo)).captured(2);
}

// The authority, the server's certificate for localhost and the station's for ann, made in
// `folder` (the page's team-ca.crt, ann.crt, ann.key; server.crt, server.key for the server).
QString makeCertificates(const QString& folder)
{
    const Ran r =
        bash(QStringLiteral("set -e\n"
                            "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out \"$1\"; }\n"
                            "key ca.key; key server.key; key ann.key\n"
                            "openssl req -x509 -new -key ca.key -subj /CN=team-ca -days 2 -out team-ca.crt\n"
                            "sign() {\n"
                            "  openssl req -new -key \"$1.key\" -subj \"/CN=$2\" -out \"$1.csr\"\n"
                            "  printf '%s\\n' \"$3\" >\"$1.ext\"\n"
                            "  openssl x509 -req -in \"$1.csr\" -CA team-ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                            "-extfile \"$1.ext\" -out \"$1.crt\"\n"
                            "}\n"
                            "sign server localhost subjectAltName=DNS:localhost\n"
                            "sign ann ann keyUsage=digitalSignature\n"),
             QProcessEnvironment::systemEnvironment(), folder);
    return r.status == 0 ? QString() : r.output;
}

// The cluster speaks TLS with the server's certificate, knows the authority of the stations'
// certificates, and takes the page's lines first in its pg_hba.conf.
QString serveTls(const QString& data, const QString& certificates, const QStringList& hba)
{
    struct stat owner {};
    if (::stat(QFile::encodeName(data).constData(), &owner) != 0)
        return QStringLiteral("no data folder");
    for (const char* name : {"server.crt", "server.key", "team-ca.crt"}) {
        const QString to = data + '/' + name;
        QFile::remove(to);
        if (!QFile::copy(certificates + '/' + name, to) ||
            ::chown(QFile::encodeName(to).constData(), owner.st_uid, owner.st_gid) != 0 ||
            !QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner))
            return QStringLiteral("cannot hand %1 to the server").arg(name);
    }
    QFile conf(data + QStringLiteral("/postgresql.conf"));
    if (!conf.open(QIODevice::Append))
        return QStringLiteral("cannot write postgresql.conf");
    conf.write("ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\nssl_ca_file = 'team-ca.crt'\n");
    conf.close();
    QFile rules(data + QStringLiteral("/pg_hba.conf"));
    if (!rules.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read pg_hba.conf");
    const QByteArray rest = rules.readAll();
    rules.close();
    if (!rules.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write pg_hba.conf");
    rules.write((hba.join(u'\n') + u'\n').toUtf8() + rest);
    return {};
}

// A team's file with records in it, as its stations left it.
bool seedTeamFile(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    Station st(sqliteFile((folder + QStringLiteral("/tallydb.sqlite")).toStdString()));
    for (auto [id, values] : {std::pair{TableId::Projects, QStringList{"Ledger", "ledger.dct"}},
                              std::pair{TableId::Helpids, QStringList{"IDH_START", "Ledger", "Main"}},
                              std::pair{TableId::Helpids, QStringList{"IDH_END", "Ledger", "Main"}}}) {
        KeyedTable& t = st.table(id);
        TableError err;
        if (!t.isOpen() && t.open(err) == FileNotFound && (t.create(err) != 0 || t.open(err) != 0))
            return false;
        RecordBuffer rec;
        rec.clear(t.def());
        for (qsizetype i = 0; i < values.size(); ++i)
            rec.fields[size_t(i)] = fitted(fromQString(values[i]), t.def().fields[size_t(i)].width);
        Cursor c;
        if (t.add(c, rec, err) != 0)
            return false;
    }
    for (TableId id : {TableId::Projects, TableId::Helpids})
        st.table(id).close();
    return true;
}

// The help IDs a database holds, sorted.
QStringList helpIds(const DatabaseLocation& where)
{
    QStringList out;
    Station st(where);
    KeyedTable& t = st.table(TableId::Helpids);
    TableError err;
    if (t.open(err) != 0)
        return {QStringLiteral("<%1>").arg(QString::fromStdString(err.text))};
    Cursor c;
    RecordBuffer rec;
    if (t.setStart(c, 0, err) == 0)
        while (t.next(c, rec, err) == 0)
            out << trimmedQ(rec.fields[0]);
    t.close();
    out.sort();
    return out;
}

} // namespace

class AdminPageTest : public QObject {
    Q_OBJECT
private slots:
    void everyCommandRunsAndDoesWhatThePageSays();
};

void AdminPageTest::everyCommandRunsAndDoesWhatThePageSays()
{
    const QString page = pageText();
    QVERIFY2(!page.isEmpty(), "the README has no administrator's section");
    const QStringList run = commands(page);
    QVERIFY(run.size() > 20);
    const QStringList hba = hbaLines(page);
    QCOMPARE(hba.size(), 2);

    QTemporaryDir work;
    const QString home = work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    QCOMPARE(makeCertificates(home), QString());
    qbtest::PrivateCluster cluster;
    QVERIFY(cluster.ok());
    const std::string conninfo = cluster.conninfo();
    const QString socket = setting(conninfo, "host"), port = setting(conninfo, "port");
    QCOMPARE(serveTls(socket + QStringLiteral("/data"), home, hba), QString());
    QVERIFY(seedTeamFile(work.filePath(QStringLiteral("srv/quillbox/team1"))));

    // The page's server, superuser, folders; the rest as it stands.
    QString script = QStringLiteral("set -euo pipefail -x\n");
    script += QStringLiteral("env PGHOST=%1 PGUSER=quillbox psql -X -q -d postgres -c 'SELECT pg_reload_conf()'\n")
                  .arg(socket);
    for (QString command : run) {
        command.replace(QStringLiteral("sudo -u postgres "),
                        QStringLiteral("env PGHOST=%1 PGUSER=quillbox ").arg(socket));
        command.replace(QStringLiteral("db.example"), QStringLiteral("localhost"));
        command.replace(QStringLiteral("/srv/"), work.filePath(QStringLiteral("srv/")));
        command.replace(QStringLiteral("/backups"), work.filePath(QStringLiteral("backups")));
        script += command + u'\n';
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("PATH"),
               QFileInfo(QStringLiteral(QUILLBOX_BIN)).absolutePath() + QStringLiteral(":/usr/bin:/bin"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PGPORT"), port); // the page's servers listen where PostgreSQL does by default
    env.insert(QStringLiteral("PGUSER"), QStringLiteral("ann")); // the stations' person
    const Ran r = bash(script, env, home);
    QVERIFY2(r.status == 0, qPrintable(r.output));

    // ann's connection went over TLS, with her certificate.
    QVERIFY2(QRegularExpression(QStringLiteral("\\n t +\\| /CN=ann\\n")).match(r.output).hasMatch(),
             qPrintable(r.output));
    // The file's records moved to the server, were backed up from there and restored into the
    // schema that took the team's name; the file's backup restored into a folder of its own.
    const QStringList ids{"IDH_END", "IDH_START"};
    const std::string server = "host=" + socket.toStdString() + " port=" + port.toStdString() +
                               " user=quillbox dbname=teams options=-csearch_path=";
    QCOMPARE(helpIds(postgresServer(server + "team1")), ids);
    QCOMPARE(helpIds(postgresServer(server + "team1_old")), ids);
    QCOMPARE(
        helpIds(sqliteFile(work.filePath(QStringLiteral("srv/quillbox/team1-restored/tallydb.sqlite")).toStdString())),
        ids);
    QCOMPARE(QDir(work.filePath(QStringLiteral("backups"))).entryList(QDir::Files).size(), 2);
    // The grants went to the schema now in use: ann may write there.
    const Ran rights = bash(
        QStringLiteral("psql -X -q -t -A -c \"SELECT has_table_privilege('ann', "
                       "'team1.helpids', 'INSERT')\""),
        [&] {
            QProcessEnvironment e;
            e.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
            e.insert(QStringLiteral("PGHOST"), socket);
            e.insert(QStringLiteral("PGPORT"), port);
            e.insert(QStringLiteral("PGUSER"), QStringLiteral("quillbox"));
            e.insert(QStringLiteral("PGDATABASE"), QStringLiteral("teams"));
            return e;
        }(),
        home);
    QCOMPARE(rights.status, 0);
    QCOMPARE(rights.output.trimmed(), QStringLiteral("t"));
}

QB_TEST(AdminPageTest)
#include "tst_admin_page.moc"
