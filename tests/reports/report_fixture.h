#pragma once
// A database of its own for each report test, with helpers to file records and read a PDF's text.
#include "data/context.h"
#include "data/globals.h"
#include "desktop/print_model.h"
#include "reports/report_run.h"
#include "store/text_qstring.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <memory>
#include <vector>

namespace qbtest {

// The pages a run lays out, kept as they go to the print job (the run itself keeps none).
struct PageLog {
    explicit PageLog(qb::ReportRun& run)
    {
        QObject::connect(&run, &qb::ReportRun::pageDone, &run, [this](const qb::PrintPage& p) { pages.push_back(p); });
    }
    std::vector<qb::PrintPage> pages;
};

// The run steps as the layouts say: 25 records a timer tick, whatever the machine's speed.
inline void cycleByRecords(qb::ReportRun& run)
{
    run.setCycleBudget({qb::ReportRun::RecordsPerCycle, 0, INT_MAX});
}

class ReportFixture {
public:
    ReportFixture()
    {
        station = std::make_unique<qb::Station>(dir.filePath(QStringLiteral("tallydb.sqlite")).toStdString());
        qb::Station::setMain(station.get());
        pdfPath = dir.filePath(QStringLiteral("report.pdf"));
        qb::setPrintPdfOverride(pdfPath);
        qb::globals() = qb::Globals();
    }
    ~ReportFixture()
    {
        qb::setPrintPdfOverride(QString());
        qb::Station::setMain(nullptr);
    }

    void addProject(const QString& name) { add(qb::TableId::Projects, {name}); }
    void addFile(const QString& path, const QString& project) { add(qb::TableId::Ctext, {path, project}); }
    void addIcon(const QString& icon, const QString& project) { add(qb::TableId::Icons, {icon, project}); }
    void addHelpId(const QString& id, const QString& project, const QString& procedure = QString())
    {
        add(qb::TableId::Helpids, {id, project, procedure});
    }

    // Files a record with the given fields in table order; the tables are released afterwards, as
    // a window would leave them.
    void add(qb::TableId table, const QStringList& fields)
    {
        qb::Context ctx(*station);
        qb::TableUse use(ctx, {table});
        ctx.clear(table);
        for (int i = 0; i < fields.size(); ++i)
            ctx.set({table, i}, qb::fromQString(fields[i]));
        QCOMPARE(ctx.add(table), 0);
    }

    static void select(const QString& project)
    {
        qb::globals().SelectedProject = qb::fitted(qb::fromQString(project), 20);
    }

    // Runs a report to its end (tests answer Cancel themselves where they need to).
    static bool waitFinished(const qb::ReportRun& run, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return run.isFinished(); }, ms);
    }

    // The texts of a page, in the order they were placed.
    static QStringList texts(const qb::PrintPage& page)
    {
        QStringList out;
        for (const auto& item : page.items)
            out << item.text;
        return out;
    }
    // The detail lines of a page: items in the detail area, their texts joined per line.
    static QStringList detailLines(const qb::PrintPage& page)
    {
        QStringList out;
        int lastY = -1;
        for (const auto& item : page.items) {
            if (item.y < 2000)
                continue;
            if (item.y != lastY)
                out << item.text;
            else
                out.last() += QLatin1Char('|') + item.text;
            lastY = item.y;
        }
        return out;
    }

    // The PDF's text as pdftotext lays it out; pages end with a form feed.
    static QString pdfText(const QString& path)
    {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        if (!p.waitForFinished(20000) || p.exitCode() != 0)
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QTemporaryDir dir;
    std::unique_ptr<qb::Station> station;
    QString pdfPath;
};

} // namespace qbtest
