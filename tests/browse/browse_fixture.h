#pragma once
// A database file of its own on a station of its own, writers that act as other windows, and a
// list-control double that records what BrowseList asks of its control.
#include "browse/browse_list.h"
#include "data/context.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace browsetest {

class Db {
public:
    Db();
    ~Db();
    qb::Station& station() { return *station_; }
    QString path() const { return dir_.filePath(QStringLiteral("tallydb.sqlite")); }

    // Stored as another window would store them.
    void addProject(const QString& name);
    void addHelpId(const QString& project, const QString& id, const QString& procedure = {});
    // Deletes the record of that key; false when there is none.
    bool removeHelpId(const QString& project, const QString& id);
    bool removeProject(const QString& name);
    // Gives the record of that key another item, and the procedure "Proc <item>"; false when there
    // is none.
    bool renameHelpId(const QString& project, const QString& id, const QString& to);
    // Help IDs of a project as stored, in key order.
    QStringList helpIds(const QString& project);

private:
    QTemporaryDir dir_;
    std::unique_ptr<qb::Station> station_;
    std::unique_ptr<qb::Context> writer_;
    std::unique_ptr<qb::TableUse> hold_;
};

// The list control as BrowseList sees it.
class FakeList final : public qb::ListControl {
public:
    explicit FakeList(int rows) : rows_(rows) {}
    int pageSize() const override
    {
        if (onPageSize)
            onPageSize();
        return rows_;
    }
    int highlighted() const override;
    void highlight(int row) override { highlight_ = row; }
    void setRows(const std::vector<std::vector<qb::Text>>& shown) override { shown_ = shown; }
    void setEnabled(bool on) override { enabled_ = on; }
    void setThumb(int pos) override { thumb_ = pos; }
    void setWaitCursor(bool on) override;
    void postNewSelection() override { ++posts_; }

    void setPageSize(int rows) { rows_ = rows; }
    // First shown column of each row, trimmed.
    QStringList column(int c = 0) const;
    bool enabled() const { return enabled_; }
    int posts() const { return posts_; }
    void resetPosts() { posts_ = 0; }
    int waitDepth() const { return waitDepth_; }
    bool waitBalanced() const { return waitDepth_ == 0 && !waitUnderflow_; }
    std::function<void()> onWait;     // runs as the wait cursor comes on
    std::function<void()> onPageSize; // runs whenever the page size is read

private:
    int rows_;
    int highlight_ = 1;
    std::vector<std::vector<qb::Text>> shown_;
    bool enabled_ = true;
    int thumb_ = 0;
    int posts_ = 0;
    int waitDepth_ = 0;
    bool waitUnderflow_ = false;
};

// List parameters as the help-ID window uses them, with a chosen thumb mode.
qb::ListParams projectParams(qb::ThumbMode thumb = qb::ThumbMode::Distribution);
qb::ListParams helpIdParams(qb::ThumbMode thumb = qb::ThumbMode::Distribution);

// "H01" .. "Hnn".
QStringList numbered(const QString& prefix, int count);

} // namespace browsetest
